/*
 * Finds a request's command row and runs its body either inline on the UI thread or on a spawned
 * worker, delivering one reply per request. run wraps the body so any exception becomes an error
 * answer, then sends it through the call's responder. Responder::send is one-shot and turns small
 * byte answers into JSON array text.
 */
#include "services/commands/dispatcher.h"

#include <exception>

#include "platform/core/thread_pool.h"
#include "platform/json_wire/byte_array.h"

namespace tavrin::services {
namespace {

void run(const CommandRow& row, desktop::AppHandle& app, desktop::InvokeRequest& request) {
  CommandCall call(app, std::move(request.window), Args(std::string(row.name), std::move(request.payload)),
                   Responder(std::move(request.respond)));
  Answer answer = make_error("");
  try {
    answer = row.body(call);
  } catch (const std::exception& e) {
    // A stray exception is an error of this call, not of the process.
    answer = make_error(std::string("Unexpected failure: ") + e.what());
  } catch (...) {
    answer = make_error("Unexpected failure: an exception that is not a std::exception");
  }
  // If the body called take_responder, this responder is moved-from and the send does nothing, so
  // the body owes the reply.
  call.responder().send(std::move(answer));
}

}  // namespace

Responder::Responder(std::function<void(Result<std::string>)> send)
    : send_([send = std::move(send)](Result<desktop::Reply> reply) {
        reply = desktop::read_later_bytes_now(std::move(reply));
        if (!reply) {
          send(std::move(reply).error());
        } else if (reply->bytes) {
          send(json_wire::bytes_to_json_array(*reply->bytes));
        } else {
          send(std::move(reply->json));
        }
      }) {}

void Responder::send(Answer answer) {
  // Clearing send_ before calling it means a second send finds it null and returns.
  auto f = std::exchange(send_, nullptr);
  if (!f) return;
  if (answer && answer->later && answer->later->expected < desktop::kBytesApartMin) {
    answer = desktop::read_later_bytes_now(std::move(answer));
  }
  // A byte answer under kBytesApartMin leaves as JSON array text, so three bytes become a
  // three-number array; larger ones pass through as bytes.
  if (answer && answer->bytes && answer->bytes->size() < desktop::kBytesApartMin) {
    f(desktop::Reply::of_json(json_wire::bytes_to_json_array(*answer->bytes)));
  } else {
    f(std::move(answer));
  }
}

Result<desktop::WindowPtr> CommandCall::window() const {
  if (!window_) return make_error("the calling web view is not held by any window");
  return window_;
}

const CommandRow* find_command(const CommandTable& table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch_command(const CommandTable& table, desktop::AppHandle& app, desktop::InvokeRequest&& request) {
  const CommandRow* row = find_command(table, request.command);
  if (row == nullptr) return false;
  if (row->runs_on == RunsOn::task || row->runs_on == RunsOn::network_task) {
    // The request moves into shared ownership so the queued lambda can carry it; app is captured
    // by reference and must outlive the task.
    auto shared = std::make_shared<desktop::InvokeRequest>(std::move(request));
    auto task = [row, &app, shared] { run(*row, app, *shared); };
    if (row->runs_on == RunsOn::task) {
      spawn_task(std::move(task));
    } else {
      spawn_network_task(std::move(task));
    }
  } else {
    run(*row, app, request);
  }
  return true;
}

}  // namespace tavrin::services
