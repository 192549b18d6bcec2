#pragma once
// The web client's built files, compiled into the executable as constant data:
// each file is one brotli stream inside a single blob, found by its path. Nothing
// is decoded until a file is asked for, and nothing is kept after answering.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/panic.h"

namespace tavrin::shell {

struct EmbeddedFile {
  std::string_view path;  // "/" followed by the path in the client's build folder
  std::size_t offset;     // where its brotli stream starts in the blob
  std::size_t length;     // the stream's length in bytes
  std::size_t decoded_size;
};

// The hashes of one HTML page's inline scripts.
struct EmbeddedPageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class EmbeddedContent {
 public:
  // `files` must be sorted by path (byte order) and `pages` by page; every
  // stream must lie inside `blob`. The generated table satisfies this at
  // compile time; a hand-made table that does not is a programming error.
  constexpr EmbeddedContent(std::span<const std::uint8_t> blob, std::span<const EmbeddedFile> files,
                            std::span<const std::string_view> script_hashes,
                            std::span<const EmbeddedPageHashes> pages)
      : blob_(blob), files_(files), script_hashes_(script_hashes), pages_(pages) {
    if (!std::is_sorted(files.begin(), files.end(), by_path) ||
        std::adjacent_find(files.begin(), files.end(), same_path) != files.end() ||
        !std::is_sorted(pages.begin(), pages.end(), by_page))
      panic("embedded content table is not sorted by path");
    for (const EmbeddedFile& file : files)
      if (file.offset > blob.size() || file.length > blob.size() - file.offset)
        panic("embedded content stream lies outside its blob");
  }

  // The decoded bytes of the file with exactly this path; none when there is
  // no such file or its stream does not decode.
  std::optional<std::string> get(std::string_view path) const;

  // The file's stored stream, undecoded; none when there is no such file.
  std::optional<std::span<const std::uint8_t>> stream(std::string_view path) const;

  // The hashes of every script file, followed by the inline-script hashes of
  // the given page (none when it has no entry).
  std::vector<std::string_view> script_hashes(std::string_view page_path) const;

  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  static constexpr bool by_path(const EmbeddedFile& a, const EmbeddedFile& b) {
    return a.path < b.path;
  }
  static constexpr bool same_path(const EmbeddedFile& a, const EmbeddedFile& b) {
    return a.path == b.path;
  }
  static constexpr bool by_page(const EmbeddedPageHashes& a, const EmbeddedPageHashes& b) {
    return a.page < b.page;
  }
  const EmbeddedFile* find(std::string_view path) const;

  std::span<const std::uint8_t> blob_;
  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> script_hashes_;
  std::span<const EmbeddedPageHashes> pages_;
};

// The web client compiled into this executable (defined by generated code).
const EmbeddedContent& embedded_web_content();

}  // namespace tavrin::shell
