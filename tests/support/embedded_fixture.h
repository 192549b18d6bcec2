/*
 * Builds an EmbeddedContent for tests from in-memory files. Text is Brotli-compressed through
 * text_file, and a FixtureFile can also carry any raw stream with any claimed decoded size.
 * FixtureContent sorts the files by path and lays their streams end to end in one byte blob, with
 * one entry per file. It turns the script and page hashes into string views, and only then builds
 * the content over all of these. Tests read that content through content() for as long as the
 * FixtureContent lives.
 */
#pragma once
// A small embedded-content table that a test owns: files given as text are
// compressed here, and raw streams can be planted to show decoding failures.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/embedded_content.h"

namespace tavrin::testing {

// Compresses into a buffer sized from the encoder's own upper bound, then trims it to the size the
// encoder reports; any encoder failure aborts the test process instead of yielding a bad stream.
inline std::string brotli_compress(std::string_view bytes, int quality = 5) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    std::abort();
  out.resize(size);
  return out;
}

struct FixtureFile {
  std::string path;
  std::string stream;
  std::size_t decoded_size = 0;
};

// The decoded size is the text's length, so the entry claims exactly what decompressing the stream
// should give.
inline FixtureFile text_file(std::string path, std::string_view text) {
  return {std::move(path), brotli_compress(text), text.size()};
}

class FixtureContent {
 public:
  explicit FixtureContent(std::vector<FixtureFile> files, std::vector<std::string> script_hashes = {},
                          std::vector<std::pair<std::string, std::vector<std::string>>> pages = {})
      : files_(std::move(files)), script_hashes_(std::move(script_hashes)), pages_(std::move(pages)) {
    // Entries are laid out in path order whatever order the caller gave, and pages sort by name,
    // then by hashes. Example: files b (10-byte stream) and a (4-byte stream) give entry a at
    // offset 0 with size 4 and entry b at offset 4 with size 10, in a 14-byte blob.
    std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::sort(pages_.begin(), pages_.end());
    for (const FixtureFile& file : files_) {
      entries_.push_back({file.path, blob_.size(), file.stream.size(), file.decoded_size});
      blob_.insert(blob_.end(), file.stream.begin(), file.stream.end());
    }
    // These views point into script_hashes_ and pages_, and page_views_ is sized before it is
    // filled so that its inner vectors never move; none of these members may change after
    // construction.
    for (const std::string& hash : script_hashes_) script_views_.emplace_back(hash);
    page_views_.resize(pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i)
      for (const std::string& hash : pages_[i].second) page_views_[i].emplace_back(hash);
    for (std::size_t i = 0; i < pages_.size(); ++i) page_entries_.push_back({pages_[i].first, page_views_[i]});
    // Built last, once every vector it is given holds its final contents.
    content_.emplace(std::span<const std::uint8_t>(blob_), entries_, script_views_, page_entries_);
  }
  // Copying is deleted because the views refer to this object's own members.
  FixtureContent(const FixtureContent&) = delete;
  FixtureContent& operator=(const FixtureContent&) = delete;

  const shell::EmbeddedContent& content() const { return *content_; }

 private:
  std::vector<FixtureFile> files_;
  std::vector<std::string> script_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages_;
  std::vector<std::uint8_t> blob_;
  std::vector<shell::EmbeddedFile> entries_;
  std::vector<std::string_view> script_views_;
  std::vector<std::vector<std::string_view>> page_views_;
  std::vector<shell::EmbeddedPageHashes> page_entries_;
  std::optional<shell::EmbeddedContent> content_;
};

}  // namespace tavrin::testing
