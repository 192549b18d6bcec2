// The automation channel for end-to-end tests. It exists only when the
// launching harness passes an inherited socket whose number it names in
// TAVRIN_AUTOMATION_FD; nothing else can reach it. Requests and answers are
// JSON lines: {"id":N,"op":...} answered by {"id":N,"ok":true,"value":...}
// or {"id":N,"ok":false,"error":"..."}. Page loads are announced as
// {"event":"loaded","window":label}.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/core/system.h"
#include "platform/desktop/gtk/automation_dialogs.h"
#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {
namespace {

// Ties the app to the harness socket. One instance lives for the process and is shared by the read
// watch and the app's observers.
struct Channel {
  GtkApp* app;
  glib::RefPtr<GIOChannel, &g_io_channel_unref> io;
  // Requests from wait_loaded whose window had not loaded yet. Each is answered and removed on the
  // next load of a window with that label.
  std::vector<std::pair<std::string, Json>> load_waiters;  // window label, request id

  // Sends one JSON object per line and flushes at once, so the harness reads each message without
  // waiting for the buffer to fill.
  void send(const Json& message) {
    const std::string line = to_json_text(message) + "\n";
    gsize written = 0;
    g_io_channel_write_chars(io.get(), line.data(), static_cast<gssize>(line.size()), &written, nullptr);
    g_io_channel_flush(io.get(), nullptr);
  }
  void answer(const Json& id, Json value) { send(Json{{"id", id}, {"ok", true}, {"value", std::move(value)}}); }
  void fail(const Json& id, const std::string& error) { send(Json{{"id", id}, {"ok", false}, {"error", error}}); }

  void handle(const Json& request);
};

// Carries the channel and request id into the asynchronous script callback, which frees it.
struct EvalCall {
  Channel* channel;
  Json id;
};

// Dispatches on "op". Most requests are answered before returning; eval, wait_loaded and
// dialog_wait answer later, from a callback, a page load or a timer. A missing id is echoed as
// null.
void Channel::handle(const Json& request) {
  const Json id = request.value("id", Json());
  const std::string op = request.value("op", std::string());
  const std::string label = request.value("window", std::string());
  if (op == "eval") {
    auto window = app->find_window(label);
    if (!window || window->view == nullptr) return fail(id, "no window labelled " + label);
    const std::string script = request.value("script", std::string());
    // The script runs as a function body. From here on, the heap-allocated EvalCall is owned by
    // the callback.
    webkit_web_view_call_async_javascript_function(
        window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Taking ownership first frees the call on every return path below.
          std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            call->channel->fail(call->id, error != nullptr ? error->message : "script failed");
            return;
          }
          // undefined has no JSON form, so it answers null. Text the parser rejects also answers
          // null: with exceptions off, parse yields a discarded value.
          g_autofree char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          Json parsed = json != nullptr ? Json::parse(json, nullptr, false) : Json();
          call->channel->answer(call->id, parsed.is_discarded() ? Json() : parsed);
        },
        new EvalCall{this, id});
    return;
  }
  if (op == "wait_loaded") {
    auto window = app->find_window(label);
    // A window that has already loaded is answered at once. Otherwise the request waits, even when
    // no window has this label yet, so a window opened later under that label answers it.
    if (window && window->loaded) return answer(id, true);
    load_waiters.emplace_back(label, id);
    return;
  }
  if (op == "windows") {
    Json list = Json::array();
    for (auto& w : app->open_windows()) {
      // Windows without a widget are left out. Geometry is in GTK's own units and is not
      // multiplied by the scale factor, unlike the size answers given to pages.
      if (w->widget == nullptr) continue;
      GtkWindow* window = GTK_WINDOW(w->widget);
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(window, &x, &y);
      gtk_window_get_size(window, &width, &height);
      const char* title = gtk_window_get_title(window);
      list.push_back(Json{{"label", w->label()},
                          {"visible", static_cast<bool>(gtk_widget_get_visible(w->widget))},
                          {"x", x},
                          {"y", y},
                          {"width", width},
                          {"height", height},
                          {"title", title != nullptr ? title : ""},
                          {"decorated", static_cast<bool>(gtk_window_get_decorated(window))},
                          {"url", w->view != nullptr && webkit_web_view_get_uri(w->view) != nullptr
                                      ? webkit_web_view_get_uri(w->view)
                                      : ""}});
    }
    return answer(id, list);
  }
  if (op == "resize") {
    // Asks the window manager for a size, as a user dragging the border would.
    auto window = app->find_window(label);
    if (!window || window->widget == nullptr) return fail(id, "no window labelled " + label);
    // Missing sizes default to 1. The answer does not wait for the window manager to apply the
    // size.
    gtk_window_resize(GTK_WINDOW(window->widget), request.value("width", 1), request.value("height", 1));
    return answer(id, nullptr);
  }
  if (op == "keep_bytes") {
    // Bytes 0, 1, ... 255, 0, ... under a one-shot address of the window's
    // page, as a large answer leaves them.
    auto window = app->find_window(label);
    if (!window || window->view == nullptr) return fail(id, "no window labelled " + label);
    ByteBuffer bytes;
    bytes.resize_uninitialized(request.value("size", std::size_t{0}));
    // The uint8_t cast wraps the index: with size 300, byte 255 is 255 and byte 256 is 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes.data()[i] = static_cast<std::uint8_t>(i);
    // The lifetime defaults to 15000 ms. The answer is the full address under which the bytes are
    // kept.
    const auto lifetime = std::chrono::milliseconds(request.value("lifetime_ms", std::int64_t{15000}));
    auto token = app->keep_bytes(window->view, window->page, std::move(bytes), lifetime);
    if (!token) return fail(id, token.error().message);
    return answer(id, std::string(kAppOrigin) + std::string(kBytesApartPath) + *token);
  }
  if (op == "bytes_room") {
    // Room for one transfer of the window's page, as the bridge asks for it:
    // the address to post its bytes to. Fails when there is no room now.
    auto window = app->find_window(label);
    if (!window || window->view == nullptr) return fail(id, "no window labelled " + label);
    // The grant may come during ask_bytes_room or later. granted is filled only if the callback
    // runs during the call. Once waited is set, a late grant finds no one waiting and hands its
    // ticket straight back.
    auto granted = std::make_shared<std::optional<Result<std::vector<std::string>>>>();
    auto waited = std::make_shared<bool>(false);
    app->ask_bytes_room(window->view, window->page, {request.value("size", std::size_t{0})},
                        [owner = app, granted, waited](Result<std::vector<std::string>> tickets) {
                          if (*waited) {
                            if (tickets) owner->give_up_bytes_room(tickets->front());
                            return;
                          }
                          *granted = std::move(tickets);
                        });
    *waited = true;
    // When no grant arrives during the call, the request fails instead of waiting.
    if (!*granted) return fail(id, "no room for the bytes now");
    if (!**granted) return fail(id, (*granted)->error().message);
    return answer(id, std::string(kAppOrigin) + std::string(kBytesApartPath) + (**granted)->front());
  }
  if (op == "close") {
    auto window = app->find_window(label);
    if (!window) return fail(id, "no window labelled " + label);
    (void)window->close();
    return answer(id, nullptr);
  }
  if (op == "open") {
    // Only the label and url come from the request. Every other setting keeps its WindowConfig
    // default, for example 800 by 600.
    WindowConfig config;
    config.label = label;
    config.url = request.value("url", std::string("index.html"));
    auto built = app->create_window(config);
    if (!built) return fail(id, built.error().message);
    return answer(id, nullptr);
  }
  if (op == "menu") {
    app->raise_menu_event(request.value("menu_id", std::string()));
    return answer(id, nullptr);
  }
  if (op == "dialog") {
    auto it = request.find("answer");
    // Each request appends one scripted answer. A missing or non-string answer appends an empty
    // optional.
    if (it != request.end() && it->is_string()) {
      app->scripted_dialog_answers.emplace_back(it->get<std::string>());
    } else {
      app->scripted_dialog_answers.emplace_back(std::nullopt);
    }
    return answer(id, nullptr);
  }
  if (op == "dialog_wait") {
    // Answers with the shown dialogs as soon as there is one.
    struct Waiter {
      Channel* channel;
      Json id;
    };
    // Answers with the current dialogs or asks to be called again. There is no time limit, so it
    // polls until a dialog appears.
    auto poll = +[](gpointer data) -> gboolean {
      auto* waiter = static_cast<Waiter*>(data);
      Json shown = describe_shown_dialogs();
      if (shown.empty()) return G_SOURCE_CONTINUE;
      waiter->channel->answer(waiter->id, std::move(shown));
      return G_SOURCE_REMOVE;
    };
    auto* waiter = new Waiter{this, id};
    // A dialog that is already shown is answered now, without a timer.
    if (poll(waiter) == G_SOURCE_REMOVE) {
      delete waiter;
      return;
    }
    // Polls every 20 ms. The destroy callback frees the waiter once the poll removes its source.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, poll, waiter, [](gpointer p) { delete static_cast<Waiter*>(p); });
    return;
  }
  if (op == "dialog_act") {
    auto done = act_on_dialog(request);
    if (!done) return fail(id, done.error().message);
    return answer(id, nullptr);
  }
  if (op == "hide") {
    auto window = app->find_window(label);
    if (!window) return fail(id, "no window labelled " + label);
    (void)window->hide();
    return answer(id, nullptr);
  }
  if (op == "tray") {
    // The readable model of a tray icon and its menu; null when there is none.
    auto tray = app->tray_by_id(request.value("tray_id", std::string("main")));
    return answer(id, tray ? tray->model_json() : Json());
  }
  if (op == "print_to_file") {
    // Later print jobs write this PDF file instead of showing the dialog;
    // each finished job is announced as {"event":"printed"}.
    app->print_to_file = request.value("path", std::string());
    return answer(id, nullptr);
  }
  if (op == "exit") {
    // Answered before the exit is requested, so the harness receives the answer first. The status
    // defaults to 0.
    answer(id, nullptr);
    app->request_exit(request.value("status", 0));
    return;
  }
  fail(id, "unknown automation request " + op);
}

// Watch callback for the socket. Returning G_SOURCE_REMOVE ends all further reading.
gboolean on_readable(GIOChannel* io, GIOCondition condition, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  if ((condition & G_IO_IN) != 0) {
    // Several requests may arrive in one read; the channel buffers them.
    do {
      g_autofree gchar* line = nullptr;
      gsize length = 0;
      const GIOStatus status = g_io_channel_read_line(io, &line, &length, nullptr, nullptr);
      // No complete line yet: keep the watch and wait for more data.
      if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
      // End of stream or a read error stops the channel for good.
      if (status != G_IO_STATUS_NORMAL || line == nullptr) return G_SOURCE_REMOVE;
      Json request = Json::parse(std::string(line, length), nullptr, false);
      // Lines that are not JSON objects are dropped without an answer.
      if (request.is_object()) channel->handle(request);
    } while ((g_io_channel_get_buffer_condition(io) & G_IO_IN) != 0);
    return G_SOURCE_CONTINUE;
  }
  // The harness went away: nothing is left to answer to.
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_automation(GtkApp& app) {
  const auto fd_text = sys::env("TAVRIN_AUTOMATION_FD");
  if (!fd_text) return;
  unsetenv("TAVRIN_AUTOMATION_FD");
  const int fd = std::atoi(fd_text->c_str());
  // Does nothing unless the variable names an open descriptor above the standard three. Text that
  // is not a number parses to 0 and is rejected.
  if (fd < 3 || fcntl(fd, F_GETFD) < 0) return;
  // Not passed on to a restarted process or any program the host starts.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The channel lives for the process: the app's observers hold it.
  auto* channel = new Channel{&app, decltype(Channel::io)(g_io_channel_unix_new(fd)), {}};
  // With no encoding, lines are read and written as raw bytes without conversion.
  g_io_channel_set_encoding(channel->io.get(), nullptr, nullptr);
  g_io_channel_set_buffered(channel->io.get(), TRUE);
  // HUP and ERR reach on_readable without IN, which removes the watch.
  g_io_add_watch(channel->io.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, channel);
  // Every finished print job is announced with its window label and the job's error text.
  app.print_finished_observer = [channel](GtkWindowHandle& window, const std::string& error) {
    channel->send(Json{{"event", "printed"}, {"window", window.label()}, {"error", error}});
  };
  // Announces the load with the page address, then answers and removes every waiter for this
  // window's label.
  app.page_loaded_observer = [channel](GtkWindowHandle& window) {
    channel->send(Json{{"event", "loaded"}, {"window", window.label()}, {"url", webkit_web_view_get_uri(window.view)}});
    std::erase_if(channel->load_waiters, [&](const auto& waiter) {
      if (waiter.first != window.label()) return false;
      channel->answer(waiter.second, true);
      return true;
    });
  };
}

}  // namespace tavrin::desktop
