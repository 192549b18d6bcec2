/*
 * Performs one HTTPS GET with libcurl's easy interface and streams the body to the caller's sink.
 * `http_get` owns the handle and header list through unique_ptr deleters, so every early return
 * frees them. It sets the protocol, redirect, time-out and CA options, then runs the transfer with
 * a `Transfer` record shared with the `on_body` write callback. `on_body` reads the status on the
 * first chunk and forwards only bodies of 2xx responses. `http_get` then tells a refusal by the
 * sink apart from libcurl's own failures and returns the final head. `reason_phrase` maps status
 * codes to fixed text.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/updater/curl_error.h"
#include "platform/updater/http_client.h"

namespace tavrin::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// A function-local static is initialised once, thread-safely, so curl_global_init runs only on the
// first call of http_get.
void global_init_once() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

// State that http_get and on_body share through CURLOPT_WRITEDATA; it lives on http_get's stack
// for the whole of curl_easy_perform.
struct Transfer {
  CURL* handle = nullptr;
  const ChunkSink* sink = nullptr;
  HttpHead head;
  // Set on the first body chunk. A response with no body never calls on_body, so http_get then
  // reads the head itself after the transfer.
  bool status_known = false;
  bool deliver = false;
  // Lets http_get tell the sink's refusal from a genuine failure, since both make
  // curl_easy_perform return an error code.
  bool aborted_by_sink = false;
};

// The announced length of the response whose body is arriving, as libcurl
// read it; libcurl starts each response of a redirect chain afresh.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  // libcurl reports −1 when no Content-Length was announced, which turns into nullopt here.
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// libcurl's write callback: the chunk is size × count bytes, and any return other than that count
// makes libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->status_known) {
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->head.status);
    transfer->head.content_length = announced_length(transfer->handle);
    transfer->status_known = true;
    // Decided once per call, so every chunk of one response is either delivered or dropped as a
    // whole.
    transfer->deliver = transfer->head.status >= 200 && transfer->head.status <= 299;
  }
  // Bodies of other statuses, such as a 404 page, are consumed and dropped with the full count.
  // The transfer then ends normally and the caller still gets the status. An empty std::function
  // counts as no sink.
  if (!transfer->deliver || transfer->sink == nullptr || !*transfer->sink) return size * count;
  if (!(*transfer->sink)(transfer->head, std::span<const char>(data, size * count))) {
    transfer->aborted_by_sink = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

}  // namespace

Result<HttpHead> http_get(std::string_view url, std::string_view accept, const HttpOptions& options,
                          const ChunkSink& on_chunk) {
  global_init_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) return make_error("The HTTP client could not be created");
  // url is a string_view and may not end in a NUL, so a std::string copy supplies c_str; the copy
  // is also quoted in the error text.
  const std::string url_text(url);
  const std::string accept_header = "Accept: " + std::string(accept);
  // The list must stay alive until curl_easy_perform returns, which `headers` ensures by living to
  // the end of the function.
  SlistPtr headers(curl_slist_append(nullptr, accept_header.c_str()));
  if (!headers) return make_error("The HTTP client could not be created");

  Transfer transfer;
  transfer.handle = curl.get();
  transfer.sink = &on_chunk;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  // Both the first request and every redirect are limited to https, and at most 10 redirects are
  // followed.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Keeps libcurl from using signals for its time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) {
    // libcurl reads 0 as "no limit", so a total_timeout of 0 ms is raised to 1 ms rather than
    // turning the limit off. The stall values below are clamped the same way.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(options.total_timeout->count(), 1)));
  }
  if (options.stall_limit) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(options.stall_limit->bytes_per_second, 1L));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(options.stall_limit->time.count(), 1)));
  }
  // Larger reads than the default 16 KiB: fewer callbacks for an installer
  // of many megabytes.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());

  // Blocks until the transfer ends, fails or is aborted by the sink.
  const CURLcode code = curl_easy_perform(h);
  // A sink abort also yields an error code, but it is reported below with its own text rather than
  // libcurl's.
  if (code != CURLE_OK && !transfer.aborted_by_sink) {
    return curl_error(code, "error sending request for url (" + url_text + "): ", error_buffer);
  }
  // Covers responses whose body was empty or absent, so the head still carries the final status.
  if (!transfer.status_known) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.head.status);
    transfer.head.content_length = announced_length(h);
  }
  if (transfer.aborted_by_sink) return make_error("the transfer was stopped");
  return transfer.head;
}

std::string_view reason_phrase(long status) {
  // Codes not listed, such as 306 or 419, yield the empty string.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace tavrin::updater
