#pragma once
// libcurl's result codes as the program's one error type.

#include <curl/curl.h>

#include <string_view>

#include "platform/core/result.h"

namespace tavrin::updater {

// `context` followed by libcurl's account of the failure: the transfer's
// error buffer when it holds one (it names the host, the certificate, the
// timeout), else the code's own text.
Error curl_error(CURLcode code, std::string_view context, const char* error_buffer = nullptr);

}  // namespace tavrin::updater
