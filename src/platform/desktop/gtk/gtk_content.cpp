// Content serving: requests of the application scheme, answered from the
// one-shot bytes or from the configuration's content.

#include "platform/desktop/gtk/gtk_app.h"

namespace tavrin::desktop {

void GtkApp::serve_scheme_request(WebKitURISchemeRequest* request) {
  // One-shot bytes go first; only a request that serve_bytes_request does not take reaches the
  // configuration's serve callback, which is given the URI and kAppOrigin.
  if (serve_bytes_request(request)) return;
  ServeRequest req{webkit_uri_scheme_request_get_uri(request), kAppOrigin};
  // With no serve callback configured, every such request fails as "no content".
  auto served = config_.serve ? config_.serve(req) : Result<ServeResponse>(make_error("no content"));
  if (!served) {
    // Any failure of serve is answered as an error with code 404 in the "tavrin-content" domain,
    // carrying the failure's message.
    g_autoptr(GError) error = g_error_new_literal(g_quark_from_static_string("tavrin-content"), 404,
                                                  served.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The body is moved onto the heap so the bytes can point into it; the free function deletes the
  // string when the last reference to the bytes goes, which may be after this function returns.
  auto* body = new std::string(std::move(served->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The served status is passed as it stands; a null reason phrase leaves the reason to WebKit.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served->status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The header set replaces every header of the response, the type included.
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace tavrin::desktop
