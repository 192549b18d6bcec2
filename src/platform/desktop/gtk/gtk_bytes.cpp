// Bytes kept apart from the message channel: large answers that a page
// fetches once from a one-shot address, and large arguments that it posts to
// the application origin, under a ticket for room that it asked for, before
// the request that names them.

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <new>

#include "platform/core/system.h"
#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {
namespace {

constexpr std::string_view kBytesWithoutTicketText =
    "bytes are taken here only from the page bridge, in room that it asked for";
constexpr std::string_view kTicketGoneText =
    "the room asked for these bytes is no longer held: the page was too slow to send them "
    "(room is held for 15 seconds after the page's last transfer)";

std::string bytes_prefix() { return std::string(kAppOrigin) + std::string(kBytesApartPath); }

bool from_app_page(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return may_reach_bytes_apart(view != nullptr ? webkit_web_view_get_uri(view) : nullptr,
                               headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr);
}

void answer_nothing(WebKitURISchemeRequest* request) {
  g_autoptr(GError) error = g_error_new_literal(g_quark_from_static_string("tavrin-content"), 404, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
}

// Sends a response that no cache may keep, with its status and type.
void finish_uncached(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response, guint status,
                     const char* content_type) {
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// A refusal that the page can read: the status and a plain-text reason.
void answer_refused(WebKitURISchemeRequest* request, const std::string& reason, guint status) {
  auto* body = new std::string(reason);
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  finish_uncached(request, response, status, "text/plain; charset=utf-8");
}

// A block handed to GLib, freed when WebKit is done with it; then `freed`
// runs, if there is one.
struct HandedBlock {
  std::uint8_t* block;
  std::size_t capacity;
  std::function<void()> freed;
};

void answer(WebKitURISchemeRequest* request, ByteBuffer bytes, const char* content_type,
            std::function<void()> freed = nullptr) {
  const std::size_t size = bytes.size();
  auto* handed = new HandedBlock{nullptr, bytes.capacity(), std::move(freed)};
  handed->block = bytes.release();
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(handed->block, size, [](gpointer data) {
    std::unique_ptr<HandedBlock> h(static_cast<HandedBlock*>(data));
    ByteBuffer::free_block(h->block, h->capacity);
    if (h->freed) h->freed();
  }, handed);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  finish_uncached(request, response, 200, content_type);
}

// A posted body, read without blocking the loop into the room its ticket
// holds, then kept for the view's page that posted it. A body longer than
// that room is refused.
struct Upload {
  GtkApp* app;
  glib::ObjectPtr<WebKitURISchemeRequest> request;
  glib::ObjectPtr<GInputStream> stream;
  WebKitWebView* view;
  std::uint64_t page;
  std::string ticket;
  ByteBuffer bytes;
  bool settled = false;
  // Takes a reference to the request and the stream's reference.
  Upload(GtkApp* a, WebKitURISchemeRequest* r, GInputStream* s, WebKitWebView* v, std::uint64_t p, std::string t)
      : app(a), request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), stream(s), view(v), page(p), ticket(std::move(t)) {}
  ~Upload() {
    if (!settled) app->give_up_bytes_room(ticket);
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // The buffer has one byte more than the room, to see the end without
  // growing; false, with the request answered, when memory is short.
  bool reserve(std::size_t room) {
    try {
      bytes.reserve(room + 1);
      return true;
    } catch (const std::bad_alloc&) {
      answer_nothing(request.get());
      return false;
    }
  }
  // Reads on; the pending read owns the upload until it is in.
  static void read_more(std::unique_ptr<Upload> self) {
    ByteBuffer& bytes = self->bytes;
    if (bytes.capacity() == bytes.size()) {
      answer_refused(self->request.get(), "more bytes were sent than room was asked for", 413);
      return;
    }
    GInputStream* stream = self->stream.get();
    std::uint8_t* room = bytes.data() + bytes.size();
    const std::size_t room_size = bytes.capacity() - bytes.size();
    g_input_stream_read_async(stream, room, room_size, G_PRIORITY_DEFAULT, nullptr, &Upload::on_read, self.release());
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Upload> self(static_cast<Upload*>(data));
    g_autoptr(GError) error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
      answer_nothing(self->request.get());
      return;
    }
    if (n > 0) {
      self->bytes.resize_uninitialized(self->bytes.size() + static_cast<std::size_t>(n));
      read_more(std::move(self));
      return;
    }
    if (self->bytes.size() + 1 < self->bytes.capacity()) self->bytes.shrink_to_fit();
    self->settled = true;
    auto token = self->app->fill_bytes(self->view, self->page, self->ticket, std::move(self->bytes));
    if (!token) {
      self->app->give_up_bytes_room(self->ticket);
      answer_refused(self->request.get(), token.error().message, 410);
      return;
    }
    answer(self->request.get(), ByteBuffer::copy_of({reinterpret_cast<const std::uint8_t*>(token->data()), token->size()}),
           "text/plain; charset=utf-8");
  }
};

// Freed large blocks stay with the C library for the next large transfer,
// which then touches no fresh pages; a second after the last one was freed,
// they go back to the system. Called from any thread.
constexpr gint64 kQuietUs = 1'000'000;
std::atomic<gint64> last_large_free_us{0};
std::atomic<bool> give_back_armed{false};

gboolean give_back_when_quiet(gpointer) {
  const gint64 quiet_for = g_get_monotonic_time() - last_large_free_us.load();
  if (quiet_for < kQuietUs) {
    g_timeout_add(static_cast<guint>((kQuietUs - quiet_for) / 1000 + 1), give_back_when_quiet, nullptr);
    return G_SOURCE_REMOVE;
  }
  give_back_armed = false;
  sys::give_back_free_memory();
  return G_SOURCE_REMOVE;
}

void note_large_free() {
  last_large_free_us = g_get_monotonic_time();
  if (!give_back_armed.exchange(true)) g_timeout_add(static_cast<guint>(kQuietUs / 1000), give_back_when_quiet, nullptr);
}

}  // namespace

void give_back_memory_after_large_transfers() { ByteBuffer::set_large_free_hook(note_large_free); }

bool shows_app_origin(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && is_app_origin_uri(uri);
}

std::optional<std::uint64_t> GtkApp::page_of(WebKitWebView* view) {
  for (auto& w : windows_) {
    if (w->view != nullptr && w->view == view) return w->page;
  }
  return std::nullopt;
}

void GtkApp::on_page_committed(GtkWindowHandle& window) {
  window.page = ++last_page_;
  drop_expired_bytes(window.view);
}

void GtkApp::ask_bytes_room(WebKitWebView* owner, std::uint64_t page, std::vector<std::size_t> sizes,
                            OneShotBytes::Granted granted) {
  if (page_of(owner) != page) {
    granted(make_error("the page that the bytes were for has gone"));
    return;
  }
  one_shot_bytes_.ask_room(owner, std::move(sizes), std::move(granted), OneShotBytes::Clock::now());
  drop_expired_bytes();
}

Result<std::size_t> GtkApp::begin_bytes_fill(WebKitWebView* owner, std::string_view ticket) {
  auto room = one_shot_bytes_.begin_fill(ticket, owner, OneShotBytes::Clock::now());
  drop_expired_bytes();
  return room;
}

Result<std::string> GtkApp::fill_bytes(WebKitWebView* owner, std::uint64_t page, std::string_view ticket,
                                       ByteBuffer bytes) {
  if (page_of(owner) != page) return make_error("the page that the bytes were for has gone");
  auto token = one_shot_bytes_.fill(ticket, owner, std::move(bytes), OneShotBytes::Clock::now());
  drop_expired_bytes();
  return token;
}

void GtkApp::give_up_bytes_room(std::string_view ticket) {
  one_shot_bytes_.give_up(ticket, OneShotBytes::Clock::now());
  drop_expired_bytes();
}

Result<std::string> GtkApp::keep_bytes(WebKitWebView* owner, std::uint64_t page, ByteBuffer bytes,
                                       OneShotBytes::Clock::duration lifetime) {
  if (page_of(owner) != page) return make_error("the page that the bytes were for has gone");
  auto token = one_shot_bytes_.put(owner, std::move(bytes), OneShotBytes::Clock::now(), lifetime);
  drop_expired_bytes();
  return token;
}

std::optional<ByteBuffer> GtkApp::take_bytes(WebKitWebView* owner, std::string_view token) {
  auto bytes = one_shot_bytes_.take(token, owner, OneShotBytes::Clock::now());
  drop_expired_bytes();
  return bytes;
}

void GtkApp::drop_expired_bytes(WebKitWebView* gone_owner) {
  const auto now = OneShotBytes::Clock::now();
  const auto next = one_shot_bytes_.drop_expired(now, gone_owner);
  if (bytes_expiry_source_ != 0) {
    g_source_remove(bytes_expiry_source_);
    bytes_expiry_source_ = 0;
  }
  if (!next) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count() + 1;
  bytes_expiry_source_ = g_timeout_add(static_cast<guint>(wait), [](gpointer data) -> gboolean {
    auto* app = static_cast<GtkApp*>(data);
    app->bytes_expiry_source_ = 0;
    app->drop_expired_bytes();
    return G_SOURCE_REMOVE;
  }, this);
}

bool GtkApp::serve_bytes_request(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = bytes_prefix();
  if (!uri.starts_with(prefix)) return false;
  const std::string_view token = uri.substr(prefix.size());
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text != nullptr ? method_text : "GET";
  if (!from_app_page(request)) {
    answer_nothing(request);
  } else if (method == "POST" && !is_one_shot_token(token)) {
    // Only the bridge holds tickets, and it posts nothing but plain bytes.
    // Any other body stays untouched: this engine faults reading some of
    // them (those made from a Blob), and their headers look alike.
    answer_refused(request, std::string(kBytesWithoutTicketText), 403);
  } else if (method == "POST") {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto page = page_of(view);
    if (!page) {
      answer_nothing(request);
      return true;
    }
    auto room = begin_bytes_fill(view, token);
    if (!room) {
      answer_refused(request, std::string(kTicketGoneText), 410);
      return true;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) body = g_memory_input_stream_new();
    auto upload = std::make_unique<Upload>(this, request, body, view, *page, std::string(token));
    if (!upload->reserve(*room)) return true;
    Upload::read_more(std::move(upload));
  } else if (method == "GET" && is_one_shot_token(token)) {
    auto taken = one_shot_bytes_.take_to_send(token, webkit_uri_scheme_request_get_web_view(request),
                                              OneShotBytes::Clock::now());
    drop_expired_bytes();
    if (taken) {
      // The bytes hold their room until the engine has sent them and lets
      // them go: until then they are still in the program's memory.
      const std::uint64_t sending = taken->second;
      answer(request, std::move(taken->first), "application/octet-stream", [this, sending] {
        post_to_ui([this, sending] {
          one_shot_bytes_.sent(sending, OneShotBytes::Clock::now());
          drop_expired_bytes();
        });
      });
    } else {
      answer_nothing(request);
    }
  } else {
    answer_nothing(request);
  }
  return true;
}

}  // namespace tavrin::desktop
