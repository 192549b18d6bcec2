#pragma once
// The build step that turns the web client's build folder into the table the
// executable carries: every file compressed as one brotli stream (identical
// files share one), the content-security-policy hashes of the script files and
// of each page's inline scripts, and the C++ source that compiles it all in.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::embed {

struct SourceFile {
  std::string path;  // "/" + the path relative to the folder, "/" separated
  std::string bytes;
};

// Every regular file under the folder, sorted by path; a missing folder holds
// no files.
Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& folder);

bool is_script_path(std::string_view path);
bool is_page_path(std::string_view path);

// "'sha256-" + base64 of the SHA-256 of the script + "'", taken after every
// CR LF pair has become LF so that the hash matches what a browser sees.
std::string script_hash(std::string_view script);

// The code of each script element that has code and no src attribute.
std::vector<std::string> inline_scripts(std::string_view html);

struct StoredFile {
  std::string path;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t decoded_size = 0;
};

struct Bundle {
  std::string blob;                // all streams, one after the other
  std::vector<StoredFile> files;   // sorted by path
  std::vector<std::string> script_hashes;  // in the order of the paths, ignoring case
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // sorted by page
};

struct BundleOptions {
  int quality = 11;
  int window_bits = 22;
};

Result<Bundle> build_bundle(const std::vector<SourceFile>& files, const BundleOptions& options = {});

// The C++ source defining `embedded_web_content()` over the bundle, whose blob
// the assembler pulls in from `blob_path`.
std::string generate_source(const Bundle& bundle, const std::filesystem::path& blob_path);

}  // namespace tavrin::embed
