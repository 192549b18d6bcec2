#include "services/commands/dispatcher.h"

#include <exception>

#include "platform/core/thread_pool.h"

namespace tavrin::services {
namespace {

void run(const CommandRow& row, CommandRequest& request) {
  CommandCall call(*request.app, std::move(request.window),
                   Args(std::string(row.name), std::move(request.payload)),
                   std::move(request.responder));
  Answer answer = make_error("");
  try {
    answer = row.body(call);
  } catch (const std::exception& e) {
    // A stray exception is an error of this call, not of the process.
    answer = make_error(std::string("Unexpected failure: ") + e.what());
  }
  call.responder().send(std::move(answer));
}

}  // namespace

Responder::Responder(std::function<void(Answer)> send)
    : send_([send = std::move(send)](Result<desktop::Reply> reply) {
        if (!reply) {
          send(std::move(reply).error());
        } else if (reply->bytes) {
          send(bytes_to_json_array(*reply->bytes));
        } else {
          send(std::move(reply->json));
        }
      }) {}

void Responder::send(Answer answer) {
  auto f = std::exchange(send_, nullptr);
  if (!f) return;
  if (answer) {
    f(desktop::Reply::of_json(std::move(*answer)));
  } else {
    f(std::move(answer).error());
  }
}

void Responder::send_bytes(ByteBuffer bytes) {
  if (bytes.size() < desktop::kBytesApartMin) {
    send(bytes_to_json_array(bytes));
    return;
  }
  if (auto f = std::exchange(send_, nullptr)) f(desktop::Reply::of_bytes(std::move(bytes)));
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

bool dispatch_command(const CommandTable& table, CommandRequest&& request) {
  const CommandRow* row = find_command(table, request.name);
  if (row == nullptr) return false;
  if (row->runs_on == RunsOn::task || row->runs_on == RunsOn::network_task) {
    auto shared = std::make_shared<CommandRequest>(std::move(request));
    auto task = [row, shared] { run(*row, *shared); };
    if (row->runs_on == RunsOn::task) {
      spawn_task(std::move(task));
    } else {
      spawn_network_task(std::move(task));
    }
  } else {
    run(*row, request);
  }
  return true;
}

}  // namespace tavrin::services
