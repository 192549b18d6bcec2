// The baseline for the start-up and round-trip benchmarks: a bare GTK +
// WebKitGTK window that loads the same page from a custom scheme, with a
// script-message echo in place of the program's command path.
//
//   bare_webview startup      prints "loaded" when the page's load finishes
//   bare_webview echo W N     makes W and then N echo round trips back to back; prints
//                             the mean time of the N on the page's clock (ms)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop/config.h"
#include "shell/content_security_policy.h"
#include "shell/content_serving.h"
#include "shell/embedded_content.h"
#include "round_trips.h"

namespace {

int warmup = 0;
int rounds = 0;
bool echo_mode = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The same page bytes, served under the "bare" scheme.
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  uri.replace(0, 4, "tavrin");
  auto served = tavrin::shell::serve_embedded(tavrin::shell::embedded_web_content(),
                                              tavrin::shell::kContentSecurityPolicy, {uri, "bare://localhost"});
  auto* body = new std::string(std::move(served->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  g_autofree char* text = jsc_value_to_string(message);
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), text);
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (!echo_mode) {
    std::printf("loaded\n");
    std::fflush(stdout);
    std::exit(0);
  }
  const std::string script = tavrin::bench::round_trip_script(
      "JSON.parse(await window.webkit.messageHandlers.echo.postMessage('{\"enabled\":true}'));", warmup, rounds);
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        g_autofree char* text = value != nullptr ? jsc_value_to_string(value) : g_strdup("error");
        std::printf("%s\n", text);
        std::fflush(stdout);
        std::exit(0);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "echo") {
    echo_mode = true;
    warmup = std::atoi(argv[2]);
    rounds = std::atoi(argv[3]);
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
