#pragma once
// Small process-wide facilities: randomness, the wall clock, the environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace tavrin::sys {

// Fills the buffer from getrandom(2); fatal when the kernel cannot supply it.
void fill_random(std::span<std::uint8_t> out);
std::uint64_t random_u64();
// `bytes` bytes of fresh randomness as lowercase hexadecimal digits, two a byte.
std::string random_hex(std::size_t bytes);

// Milliseconds since 1970 from CLOCK_REALTIME; 0 for a time before 1970.
std::uint64_t wall_clock_ms();

std::optional<std::string> env(const char* name);

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/<identifier>; an error when neither is usable.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// $XDG_CACHE_HOME/<identifier> when XDG_CACHE_HOME is absolute, else
// $HOME/.cache/<identifier>; an error when neither is usable.
Result<std::filesystem::path> app_cache_dir(std::string_view identifier);

// The running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe();

// The process's arguments as it received them, the program name first.
std::vector<std::string> own_arguments();

// Hands the C library's free memory back to the system (malloc_trim). The
// library keeps freed large blocks for reuse, which spares the next large
// answer the cost of touching fresh pages; once large transfers go quiet,
// this returns what they leave.
void give_back_free_memory();

}  // namespace tavrin::sys
