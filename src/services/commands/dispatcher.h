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

// A command's answer: JSON text, or the error text that rejects the call.
using Answer = Result<std::string>;

// Answer helpers.
inline Answer answer_null() { return std::string("null"); }
inline Answer answer_bool(bool value) { return std::string(value ? "true" : "false"); }
inline Answer answer_json(const Json& value) { return to_json_text(value); }

// The call's one-shot answer channel. Sending twice, or from a moved-from
// responder, does nothing.
class Responder {
 public:
  using Send = std::function<void(Result<desktop::Reply>)>;
  Responder() = default;
  explicit Responder(Send send) : send_(std::move(send)) {}
  // For a caller that takes JSON text alone: bytes then arrive as their JSON array.
  explicit Responder(std::function<void(Answer)> send);

  void send(Answer answer);
  // Answers bytes, which the page receives as an Array of numbers: small
  // ones as JSON text, large ones apart from the message.
  void send_bytes(ByteBuffer bytes);
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  Send send_;
};

struct CommandRequest {
  std::string name;
  Payload payload;
  desktop::WindowPtr window;  // the calling window; null when no window holds the view
  desktop::AppHandle* app = nullptr;
  Responder responder;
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
  // Answers bytes through the responder; the body then returns what this
  // answers, which the dispatcher drops as the call is answered already.
  Answer answer_bytes(ByteBuffer bytes) {
    responder_.send_bytes(std::move(bytes));
    return answer_null();
  }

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

// Handles a request for one of the table's commands and answers through its
// responder; false (and no answer) for a name that is not in the table.
bool dispatch_command(const CommandTable& table, CommandRequest&& request);
const CommandRow* find_command(const CommandTable& table, std::string_view name);

// The commands of the desktop services, assembled from their modules' rows.
// The shell serves these together with its own.
const CommandTable& service_command_table();

}  // namespace tavrin::services
