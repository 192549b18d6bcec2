// Requests from pages: the invoke key, the sender check, the shell's
// built-in operations and the hand-over of the program's own commands.

#include <cstring>

#include "platform/desktop/bridge_script.h"
#include "platform/desktop/gtk_app.h"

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
      JSCValue* value = jsc_value_new_string(context, answer->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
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
    char* raw = jsc_value_to_string(message);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  const auto newline = text.find('\n');
  Json header = Json::parse(text.substr(0, newline), nullptr, false);
  if (!header.is_object() || !header.contains("cmd") || !header["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return;
  }
  auto key = header.find("key");
  if (key == header.end() || !key->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "the request carries no invoke key");
    return;
  }
  if (key->get<std::string>() != invoke_key()) {
    // Dropped unanswered. WebKit answers a reply that is released without a
    // value, so the reference is kept for the life of the process.
    webkit_script_message_reply_ref(reply);
    return;
  }
  const std::string command = header["cmd"].get<std::string>();
  const bool raw = header.value("kind", std::string("json")) == "raw";
  if (newline == std::string::npos) {
    text = "{}";
  } else {
    text.erase(0, newline + 1);
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto respond = [this, pending](Result<std::string> answer) {
    if (on_ui_thread()) {
      pending->send(answer);
    } else {
      post_to_ui([pending, answer = std::move(answer)] { pending->send(answer); });
    }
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
    Json args = Json::parse(text, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = Json::object();
    respond(run_builtin(*this, window, operation, args));
    return;
  }

  InvokeRequest request;
  request.command = command;
  request.window = window.shared_from_this();
  request.respond = respond;
  if (raw) {
    request.raw = true;
    Json bytes = Json::parse(text, nullptr, false);
    if (bytes.is_array()) {
      for (const auto& b : bytes) {
        if (b.is_number_unsigned() && b.get<std::uint64_t>() < 256) {
          request.raw_bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
      }
    }
  } else {
    request.payload_json = std::move(text);
  }
  if (!parts_.invoke || !parts_.invoke(std::move(request))) {
    respond(make_error("command " + command + " not found"));
  }
}

}  // namespace tavrin::desktop
