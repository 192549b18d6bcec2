/*
 * Builds the error by appending to `context` the transfer's error buffer when it holds text, else
 * libcurl's standard message for the code.
 */
#include "platform/updater/curl_error.h"

#include <string>

namespace tavrin::updater {

Error curl_error(CURLcode code, std::string_view context, const char* error_buffer) {
  std::string message(context);
  message += error_buffer != nullptr && error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return make_error(std::move(message));
}

}  // namespace tavrin::updater
