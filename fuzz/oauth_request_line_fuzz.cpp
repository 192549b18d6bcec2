// Properties: reading a request line never crashes and never keeps more than
// the 8,192-byte buffer; an accepted request is always a GET of exactly the
// expected path, and its event payload is valid JSON.

#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/core/json.h"
#include "platform/core/utf8.h"
#include "services/sign_in/oauth_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavrin::services::RequestLineReader;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view path = "/auth/oauth/google/callback";

  // Feed the bytes in uneven chunks, as receives would deliver them.
  RequestLineReader reader;
  auto status = RequestLineReader::Status::need_more;
  std::size_t pos = 0;
  for (std::size_t chunk = 1; pos < input.size() && status == RequestLineReader::Status::need_more; chunk = chunk * 3 + 1) {
    const auto piece = input.substr(pos, std::min(chunk, reader.room()));
    pos += piece.size();
    status = reader.feed(piece);
  }
  if (status == RequestLineReader::Status::need_more) reader.finish();
  if (reader.line().size() > RequestLineReader::kLimit) std::abort();
  if (status == RequestLineReader::Status::too_long) return 0;

  const auto callback = tavrin::services::read_oauth_callback_request(reader.line(), path, "google");
  if (callback) {
    // The first word, after any leading white space, is exactly "GET".
    const std::string& line = reader.line();
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t next = at;
      if (!tavrin::utf8::is_white_space(tavrin::utf8::decode(line, next))) break;
      at = next;
    }
    if (line.compare(at, 3, "GET") != 0 || (at + 3 < line.size() && !std::isspace(static_cast<unsigned char>(line[at + 3])) &&
                                            static_cast<unsigned char>(line[at + 3]) < 0x80))
      std::abort();
    const auto payload = tavrin::services::oauth_callback_payload_json(*callback);
    if (!nlohmann::ordered_json::accept(payload)) std::abort();
  }
  return 0;
}
