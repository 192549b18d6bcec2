// Requests from pages: the invoke key, the sender check, the shell's
// built-in operations and the hand-over of the program's own commands.

#include <cstring>

#include "platform/desktop/bridge_script.h"
#include "platform/desktop/gtk_app.h"
#include "platform/desktop/ipc_message.h"

namespace tavrin::desktop {
namespace {

bool shows_app_origin(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && is_app_origin_uri(uri);
}

// Holds a reply until it is answered, on the user-interface thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Result<std::string>& answer) {
    if (answer) {
      g_autoptr(JSCValue) value = jsc_value_new_string(context, answer->c_str());
      webkit_script_message_reply_return_value(reply, value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    }
  }
};

}  // namespace

void GtkApp::handle_ipc(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The message API does not say which page sent a message, so only a view
  // that shows the application origin (the only pages that get the bridge)
  // may talk to the host.
  if (!shows_app_origin(window.view)) {
    webkit_script_message_reply_return_error_message(reply, "requests are accepted only from the application");
    return;
  }
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return;
  }
  std::string text;
  {
    g_autofree char* raw = jsc_value_to_string(message);
    text = raw != nullptr ? raw : "";
  }
  auto header = parse_ipc_header(text);
  if (!header) {
    webkit_script_message_reply_return_error_message(reply, header.error().message.c_str());
    return;
  }
  if (!header->key) {
    webkit_script_message_reply_return_error_message(reply, "the request carries no invoke key");
    return;
  }
  if (*header->key != invoke_key()) {
    // Dropped unanswered. WebKit answers a reply that is released without a
    // value, so the reference is kept for the life of the process.
    webkit_script_message_reply_ref(reply);
    return;
  }
  const std::string command = std::move(header->command);
  const bool raw = header->raw;
  // The payload is moved out of the message, not copied: it may be large.
  std::string payload;
  const char* payload_start = header->payload.data();
  if (payload_start >= text.data() && payload_start <= text.data() + text.size()) {
    text.erase(0, static_cast<std::size_t>(payload_start - text.data()));
    payload = std::move(text);
  } else {
    payload = std::string(header->payload);
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto respond = [this, pending](Result<std::string> answer) {
    run_or_post_to_ui([pending, answer = std::move(answer)] { pending->send(answer); });
  };

  if (command.rfind(kBuiltinPrefix, 0) == 0) {
    const std::string operation = command.substr(kBuiltinPrefix.size());
    const auto& grant = config().permissions;
    const bool window_granted =
        std::find(grant.windows.begin(), grant.windows.end(), window.label()) != grant.windows.end();
    const bool op_granted =
        std::find(grant.operations.begin(), grant.operations.end(), operation) != grant.operations.end();
    if (!window_granted || !op_granted) {
      respond(make_error("shell operation " + operation + " is not allowed in window " + window.label()));
      return;
    }
    Json args = Json::parse(payload, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = Json::object();
    respond(run_builtin(*this, window, operation, args));
    return;
  }

  InvokeRequest request;
  request.command = command;
  request.window = window.shared_from_this();
  request.respond = respond;
  if (raw) {
    auto bytes = parse_ipc_raw_body(payload);
    if (!bytes) {
      respond(make_error("malformed request: a raw body must be an array of byte values"));
      return;
    }
    request.raw = true;
    request.raw_bytes = std::move(*bytes);
  } else {
    request.payload_json = std::move(payload);
  }
  if (!parts_.invoke || !parts_.invoke(std::move(request))) {
    respond(make_error("command " + command + " not found"));
  }
}

}  // namespace tavrin::desktop
