// Requests from pages: the invoke key, the sender check, the shell's
// built-in operations and the hand-over of the program's own commands.

#include <cstring>

#include "platform/desktop/bridge_script.h"
#include "platform/desktop/gtk/gtk_app.h"
#include "platform/desktop/ipc_message.h"
#include "platform/json_wire/byte_array.h"

namespace tavrin::desktop {
namespace {

constexpr std::string_view kBytesGoneText =
    "the request's bytes were no longer kept: the page was too slow to send the request that names them "
    "(they are kept for 15 seconds after the page's last transfer)";

// Holds a reply until it is answered, on the user-interface thread. The view
// and its page are kept only as the owner of bytes that the answer leaves
// apart.
struct PendingReply : std::enable_shared_from_this<PendingReply> {
  GtkApp& app;
  WebKitWebView* view;
  std::uint64_t page;
  glib::RefPtr<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply;
  glib::ObjectPtr<JSCContext> context;
  PendingReply(GtkApp& a, WebKitWebView* v, std::uint64_t p, WebKitScriptMessageReply* r, JSCContext* c)
      : app(a), view(v), page(p), reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

  void fail(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply.get(), message.c_str());
  }
  void answer_text(const std::string& text) {
    g_autoptr(JSCValue) value = jsc_value_new_string(context.get(), text.c_str());
    webkit_script_message_reply_return_value(reply.get(), value);
  }

  void send(Result<Reply> answer) {
    if (!answer) return fail(answer.error().message);
    if (!answer->bytes && !answer->later) return answer_text(answer->json);
    // Bytes wait for room under the page's bound before they are read or
    // kept, then under a one-shot address that the bridge fetches.
    const std::size_t expected = answer->bytes ? answer->bytes->size() : answer->later->expected;
    if (expected > kLargestBytes) return fail(bytes_too_large_text(expected));
    auto reply_bytes = std::make_shared<Reply>(std::move(*answer));
    app.ask_bytes_room(view, page, {expected},
                       [self = shared_from_this(), reply_bytes](Result<std::vector<std::string>> tickets) {
                         self->on_room(std::move(tickets), reply_bytes);
                       });
  }

  void on_room(Result<std::vector<std::string>> tickets, const std::shared_ptr<Reply>& answer) {
    if (!tickets) return fail(tickets.error().message);
    const std::string& ticket = tickets->front();
    ByteBuffer bytes;
    if (answer->bytes) {
      bytes = std::move(*answer->bytes);
    } else {
      auto read = answer->later->read();
      if (!read) {
        app.give_up_bytes_room(ticket);
        return fail(read.error().message);
      }
      bytes = std::move(*read);
      if (bytes.size() > answer->later->expected) {
        // The file grew since its size was seen: room for its new size is
        // asked for, and it is read again then.
        app.give_up_bytes_room(ticket);
        if (bytes.size() > kLargestBytes) return fail(bytes_too_large_text(bytes.size()));
        answer->later->expected = bytes.size();
        bytes = ByteBuffer();
        return send(Result<Reply>(std::move(*answer)));
      }
      if (bytes.size() < kBytesApartMin) {
        app.give_up_bytes_room(ticket);
        return answer_text(json_wire::bytes_to_json_array(bytes));
      }
    }
    // The reply gives the bytes' length and names their address behind a
    // "#", which no JSON text starts with: "#<length>:<token>".
    const std::size_t length = bytes.size();
    auto token = app.fill_bytes(view, page, ticket, std::move(bytes));
    if (!token) return fail(token.error().message);
    answer_text("#" + std::to_string(length) + ":" + *token);
  }
};

// The sizes of a request for room: a JSON array of byte counts.
std::optional<std::vector<std::size_t>> parse_room_sizes(std::string_view payload) {
  const Json sizes = Json::parse(payload, nullptr, false);
  if (!sizes.is_array() || sizes.empty()) return std::nullopt;
  std::vector<std::size_t> out;
  for (const auto& size : sizes) {
    if (!size.is_number_unsigned()) return std::nullopt;
    out.push_back(size.get<std::size_t>());
  }
  return out;
}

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

  auto pending =
      std::make_shared<PendingReply>(*this, window.view, window.page, reply, jsc_value_get_context(message));
  if (header->room) {
    // The bridge asks room for the large bytes of one call at once, before
    // it sends them; the answer is one ticket a transfer, once there is room.
    auto sizes = parse_room_sizes(payload);
    if (!sizes) return pending->fail("malformed request");
    ask_bytes_room(window.view, window.page, std::move(*sizes), [pending](Result<std::vector<std::string>> tickets) {
      if (!tickets) return pending->fail(tickets.error().message);
      pending->answer_text(to_json_text(Json(*tickets)));
    });
    return;
  }
  auto respond = [this, pending](Result<Reply> answer) {
    auto shared = std::make_shared<Result<Reply>>(std::move(answer));
    run_or_post_to_ui([pending, shared] { pending->send(std::move(*shared)); });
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
    run_builtin(*this, window, operation, args, [respond](Result<std::string> answer) {
      respond(answer ? Result<Reply>(Reply::of_json(std::move(*answer))) : Result<Reply>(std::move(answer).error()));
    });
    return;
  }

  InvokeRequest request;
  request.command = command;
  request.window = window.shared_from_this();
  request.respond = respond;
  if (raw && header->body_token) {
    auto bytes = take_bytes(window.view, *header->body_token);
    if (!bytes) {
      respond(make_error(std::string(kBytesGoneText)));
      return;
    }
    request.payload = Payload::from_bytes(std::move(*bytes));
  } else if (raw) {
    auto bytes = parse_ipc_raw_body(payload);
    if (!bytes) {
      respond(make_error("malformed request: a raw body must be an array of byte values"));
      return;
    }
    request.payload = Payload::from_bytes(ByteBuffer::copy_of(*bytes));
  } else {
    std::vector<std::pair<std::string, ByteBuffer>> byte_args;
    for (auto& [key, token] : header->byte_arg_tokens) {
      auto bytes = take_bytes(window.view, token);
      if (!bytes) {
        respond(make_error(std::string(kBytesGoneText)));
        return;
      }
      byte_args.emplace_back(std::move(key), std::move(*bytes));
    }
    request.payload = Payload::from_json(std::move(payload), std::move(byte_args));
  }
  if (!definition_.invoke || !definition_.invoke(std::move(request))) {
    respond(make_error("command " + command + " not found"));
  }
}

}  // namespace tavrin::desktop
