#pragma once
// A file that one running instance of the program alone uses, in a folder
// that every instance shares (the tray image, which the desktop reads by
// name). Each instance writes its own under a name of its own and holds it
// locked for as long as it keeps it, so that a file whose lock nobody holds
// is one that a killed instance left behind.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/fs.h"

namespace tavrin::own_files {

class InstanceFile {
 public:
  // Writes `bytes` to a new file "<stem>-<16 hexadecimal digits><extension>"
  // in `dir` (created with mode 0700 when missing), first removing the files
  // of the form "<family>...-<16 hexadecimal digits><extension>" there that
  // no running instance holds. The file is whole before its name is answered.
  static Result<InstanceFile> create(const std::filesystem::path& dir, std::string_view family, std::string_view stem,
                                     std::string_view extension, std::span<const std::uint8_t> bytes);

  InstanceFile(InstanceFile&&) noexcept = default;
  InstanceFile& operator=(InstanceFile&&) noexcept = default;
  ~InstanceFile() = default;  // an instance that ends without remove() leaves its file to the next sweep

  const std::filesystem::path& path() const { return path_; }
  // Removes the file and lets its lock go (at an orderly exit).
  void remove();

 private:
  InstanceFile(std::filesystem::path path, fs::File file) : path_(std::move(path)), file_(std::move(file)) {}
  std::filesystem::path path_;
  fs::File file_;  // open, and locked, while the instance keeps the file
};

// Removes the files of that form in `dir` that no running instance holds.
void remove_unheld_instance_files(const std::filesystem::path& dir, std::string_view family,
                                  std::string_view extension);

}  // namespace tavrin::own_files
