// Build step: embed_content <web build folder> <output folder>. Writes
// web_content.bin (the streams) and web_content.cpp (the table over them).

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "embed_content.h"

namespace {

// The stream is checked after close() so that a failure while flushing counts as well as one while
// writing.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "embed_content: could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns 2 for bad usage and 1 when reading, bundling or writing fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_content <web build folder> <output folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  // Made absolute because this path goes into the generated .incbin, which must find the blob
  // wherever the assembler runs.
  fs::path output = fs::absolute(argv[2]);
  std::error_code ec;
  // Errors are ignored here; a folder that could not be made shows up as a write failure below.
  fs::create_directories(output, ec);
  // A missing web folder yields an empty bundle, not an error.
  auto files = tavrin::embed::read_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "embed_content: %s\n", files.error().message.c_str());
    return 1;
  }
  auto bundle = tavrin::embed::build_bundle(*files);
  if (!bundle) {
    std::fprintf(stderr, "embed_content: %s\n", bundle.error().message.c_str());
    return 1;
  }
  fs::path blob = output / "web_content.bin";
  if (!write_file(blob, bundle->blob)) return 1;
  if (!write_file(output / "web_content.cpp", tavrin::embed::generate_source(*bundle, blob))) return 1;
  return 0;
}
