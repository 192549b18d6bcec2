/*
 * Picks a served file's content type. The body's leading bytes are compared with a table of
 * signatures, and the first match wins. The path's last extension is used only when no signature
 * matches, or when the path ends in ".svg". A signature row names a prefix at offset 0, a tag at a
 * fixed offset further in, or both. Container formats rely on that tag to tell their rows apart.
 */
#include "shell/content_type.h"

#include <array>

namespace tavrin::shell {
namespace {

using namespace std::string_view_literals;

// A row with an empty head matches on its tail alone; a row with an empty tail matches on its head
// alone.
struct Signature {
  std::string_view type;
  std::string_view head;            // at offset 0 (may be empty)
  std::size_t tail_offset = 0;      // a second part further in, for container formats
  std::string_view tail = {};
};

// Container formats (RIFF, ISO base media) share a head and differ in a tag
// further in, so those rows name both parts.
constexpr std::array kSignatures{
    // Images.
    Signature{"image/png", "\x89PNG\r\n\x1A\n"sv},
    Signature{"image/jpeg", "\xFF\xD8\xFF"sv},
    Signature{"image/gif", "GIF87a"sv},
    Signature{"image/gif", "GIF89a"sv},
    Signature{"image/webp", "RIFF"sv, 8, "WEBP"sv},
    Signature{"image/tiff", "II*\0"sv},
    Signature{"image/tiff", "MM\0*"sv},
    Signature{"image/vnd.microsoft.icon", "\0\0\1\0"sv},
    Signature{"image/avif", ""sv, 4, "ftypavif"sv},
    Signature{"image/heic", ""sv, 4, "ftypheic"sv},
    Signature{"image/heic", ""sv, 4, "ftypmif1"sv},
    // Fonts.
    Signature{"application/font-woff", "wOFF"sv},
    Signature{"application/font-woff", "wOF2"sv},
    Signature{"application/font-sfnt", "\0\1\0\0\0"sv},
    Signature{"application/font-sfnt", "OTTO"sv},
    Signature{"application/font-sfnt", "ttcf"sv},
    // Archives.
    Signature{"application/zip", "PK\3\4"sv},
    Signature{"application/gzip", "\x1F\x8B\x08"sv},
    Signature{"application/x-7z-compressed", "7z\xBC\xAF\x27\x1C"sv},
    Signature{"application/vnd.rar", "Rar!\x1A\x07"sv},
    Signature{"application/x-bzip2", "BZh"sv},
    Signature{"application/x-xz", "\xFD" "7zXZ\0"sv},
    Signature{"application/zstd", "\x28\xB5\x2F\xFD"sv},
    Signature{"application/x-tar", ""sv, 257, "ustar"sv},
    Signature{"application/wasm", "\0asm"sv},
    // Audio and video.
    Signature{"audio/mpeg", "ID3"sv},
    Signature{"audio/ogg", "OggS"sv},
    Signature{"audio/x-flac", "fLaC"sv},
    Signature{"audio/x-wav", "RIFF"sv, 8, "WAVE"sv},
    Signature{"audio/midi", "MThd"sv},
    Signature{"video/x-msvideo", "RIFF"sv, 8, "AVI "sv},
    Signature{"video/webm", "\x1A\x45\xDF\xA3"sv},
    Signature{"audio/mp4", ""sv, 4, "ftypM4A "sv},
    Signature{"video/quicktime", ""sv, 4, "ftypqt  "sv},
    Signature{"video/mp4", ""sv, 4, "ftypisom"sv},
    Signature{"video/mp4", ""sv, 4, "ftypiso2"sv},
    Signature{"video/mp4", ""sv, 4, "ftypmp41"sv},
    Signature{"video/mp4", ""sv, 4, "ftypmp42"sv},
    Signature{"video/mp4", ""sv, 4, "ftypavc1"sv},
    Signature{"video/mp4", ""sv, 4, "ftypdash"sv},
    Signature{"video/mp4", ""sv, 4, "ftypM4V "sv},
    // Documents, XML and scripts.
    Signature{"application/pdf", "%PDF-"sv},
    Signature{"application/rtf", "{\\rtf"sv},
    Signature{"text/xml", "<?xml"sv},
    Signature{"text/x-shellscript", "#!/"sv},
};

bool matches(const Signature& sig, std::string_view body) {
  // The first byte turns most rows away before a comparison is called.
  if (!sig.head.empty() && (body.empty() || body.front() != sig.head.front())) return false;
  // An empty head passes here, since every string starts with the empty string.
  if (!body.starts_with(sig.head)) return false;
  if (sig.tail.empty()) return true;
  // The size test keeps the tail inside the body: a 10-byte body starting with "RIFF" fails the
  // WebP row, which needs at least 8 + 4 = 12 bytes.
  return body.size() >= sig.tail_offset + sig.tail.size() && body[sig.tail_offset] == sig.tail.front() &&
         body.substr(sig.tail_offset, sig.tail.size()) == sig.tail;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};
// Types that have a signature above are found by sniffing; a file that has neither a signature nor
// an extension listed here falls through to "text/html".
constexpr std::array kExtensionTypes{
    ExtensionType{"css", "text/css"},          ExtensionType{"less", "text/css"},
    ExtensionType{"sass", "text/css"},         ExtensionType{"styl", "text/css"},
    ExtensionType{"csv", "text/csv"},          ExtensionType{"html", "text/html"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"js", "text/javascript"},    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"json", "application/json"}, ExtensionType{"jsonld", "application/ld+json"},
    ExtensionType{"mp4", "video/mp4"},         ExtensionType{"bin", "application/octet-stream"},
    ExtensionType{"rtf", "application/rtf"},   ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"txt", "text/plain"},
};

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  // Rows are tried in table order and the first match wins, so the order decides between rows that
  // could both match.
  for (const Signature& sig : kSignatures)
    if (matches(sig, body)) return sig.type;
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
  // The last "." anywhere in the path counts, directories included: "v1.2/page" gives the
  // extension "2/page", which is unknown and so yields "text/html".
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view extension = path.substr(dot + 1);
  for (const ExtensionType& row : kExtensionTypes)
    if (row.extension == extension) return row.type;
  return "text/html";
}

std::string_view content_type_for(std::string_view requested_path, std::string_view body) {
  if (!requested_path.ends_with(".svg")) {
    // Textual types carry no signature here, so a match is never plain text.
    if (auto sniffed = sniff_content_type(body)) return *sniffed;
  }
  return content_type_for_extension(requested_path);
}

}  // namespace tavrin::shell
