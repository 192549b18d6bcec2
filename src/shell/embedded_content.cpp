/*
 * Looks up embedded files by binary search over the path-sorted table. It answers either the raw
 * brotli stream or the decoded text, decoding afresh on every request.
 */
#include "shell/embedded_content.h"

#include "platform/brotli/brotli.h"

namespace tavrin::shell {

const EmbeddedFile* EmbeddedContent::find(std::string_view path) const {
  // The constructor's ordering and uniqueness checks make this search valid; a hit requires an
  // exact path match.
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::span<const std::uint8_t>> EmbeddedContent::stream(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return blob_.subspan(file->offset, file->length);
}

std::optional<std::string> EmbeddedContent::get(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  auto decoded = brotli::decode(blob_.subspan(file->offset, file->length), file->decoded_size);
  // A stream that fails to decode is reported the same way as a missing file.
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

std::vector<std::string_view> EmbeddedContent::script_hashes(std::string_view page_path) const {
  // Script hashes shared by all pages come first; a page without an entry gets only those.
  std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
  auto it = std::lower_bound(pages_.begin(), pages_.end(), page_path,
                             [](const EmbeddedPageHashes& page, std::string_view key) { return page.page < key; });
  if (it != pages_.end() && it->page == page_path) out.insert(out.end(), it->hashes.begin(), it->hashes.end());
  return out;
}

}  // namespace tavrin::shell
