#pragma once
// The one handler through which pages reach the program's own commands.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/app.h"
#include "platform/desktop/reply.h"
#include "services/command_args.h"

namespace tavrin::services {

// A command's answer: JSON text or bytes (which the page receives as an
// Array of numbers), or the error text that rejects the call.
class Answer : public Result<desktop::Reply> {
 public:
  using Result<desktop::Reply>::Result;
  Answer(std::string json_text) : Result(desktop::Reply::of_json(std::move(json_text))) {}  // NOLINT: implicit
  Answer(ByteBuffer bytes) : Result(desktop::Reply::of_bytes(std::move(bytes))) {}  // NOLINT: implicit
  Answer(Result<desktop::Reply> reply) : Result(std::move(reply)) {}  // NOLINT: implicit
};

// Answer helpers.
inline Answer answer_null() { return std::string("null"); }
inline Answer answer_bool(bool value) { return std::string(value ? "true" : "false"); }
inline Answer answer_json(const Json& value) { return to_json_text(value); }
inline Answer answer_bytes(ByteBuffer bytes) { return bytes; }
// Bytes of about `expected` bytes, read by `read` once the page has room for
// them (at once when they are small).
inline Answer answer_later_bytes(std::size_t expected, std::function<Result<ByteBuffer>()> read) {
  return Result<desktop::Reply>(desktop::Reply::of_later_bytes(expected, std::move(read)));
}

// The call's one-shot answer channel. Sending twice, or from a moved-from
// responder, does nothing.
class Responder {
 public:
  using Send = std::function<void(Result<desktop::Reply>)>;
  Responder() = default;
  explicit Responder(Send send) : send_(std::move(send)) {}
  // For a caller that takes JSON text alone: bytes then arrive as their JSON array.
  explicit Responder(std::function<void(Result<std::string>)> send);

  // Byte answers leave as JSON text when small, and apart from the message
  // from `desktop::kBytesApartMin` up; bytes to be read later are read now
  // when they are expected to be small.
  void send(Answer answer);
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  Send send_;
};

// What a command body sees.
class CommandCall {
 public:
  CommandCall(desktop::AppHandle& app_handle, desktop::WindowPtr window, Args arguments, Responder responder)
      : app(app_handle), args(std::move(arguments)), window_(std::move(window)), responder_(std::move(responder)) {}

  desktop::AppHandle& app;
  Args args;

  // The calling window; the shell's refusal when no window holds the view.
  Result<desktop::WindowPtr> window() const;
  // For a body that answers later (from a worker): takes the responder, and
  // the dispatcher then sends nothing itself.
  Responder take_responder() { return std::move(responder_); }
  Responder& responder() { return responder_; }

 private:
  desktop::WindowPtr window_;
  Responder responder_;
};

// ui: on the user-interface thread inside the dispatcher's call; task: on a
// worker of the asynchronous runtime; network_task: the same on the workers
// kept for slow network work, for bodies that wait on a remote server.
enum class RunsOn { ui, task, network_task };
using CommandBody = std::function<Answer(CommandCall&)>;

struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;
};


using CommandTable = std::vector<CommandRow>;

// Handles a page's request for one of the table's commands, whose bodies see
// `app`, and answers through the request; false (and no answer) for a name
// that is not in the table.
bool dispatch_command(const CommandTable& table, desktop::AppHandle& app, desktop::InvokeRequest&& request);
const CommandRow* find_command(const CommandTable& table, std::string_view name);

// The commands of the desktop services, assembled from their modules' rows.
// The shell serves these together with its own.
const CommandTable& service_command_table();

}  // namespace tavrin::services
