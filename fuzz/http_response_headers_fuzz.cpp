// The update server's response heads, as libcurl hands them over line by
// line. Whatever they hold: a length read is the number one Content-Length
// line of the final response spells out, in decimal; a status line forgets
// what came before it, and a well-formed Content-Length line after all of
// them is taken as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/updater/http_client.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether the text holds, as a run of decimal digits after a ':', white space
// and an optional '+', the number's digits behind any leading zeros.
bool spelled_after_colon(std::string_view text, std::uint64_t number) {
  const std::string digits = std::to_string(number);
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    std::size_t i = colon + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    while (i + 1 < text.size() && text[i] == '0' && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
    if (text.substr(i, digits.size()) == digits) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  HttpHead head;
  std::string_view final_response = input;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t end = input.find('\n', pos);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::string_view line = input.substr(pos, end - pos);
    if (line.starts_with("HTTP/")) final_response = input.substr(end);
    read_header_line(head, line);
    pos = end;
  }
  if (head.content_length) check(spelled_after_colon(final_response, *head.content_length));

  HttpHead after = head;
  read_header_line(after, "HTTP/1.1 302 Found\r\n");
  check(!after.content_length);
  read_header_line(after, "content-LENGTH:  +0018446744073709551615 \r\n");
  check(after.content_length == UINT64_MAX);
  read_header_line(after, "Content-Length: 18446744073709551616\r\n");
  check(!after.content_length);
  return 0;
}
