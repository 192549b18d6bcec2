/*
 * Keeps a growable byte buffer in an anonymous private mapping whose size is always a whole number
 * of 2 MiB granules. `append` grows the mapping through `reserve`, which maps on first use and
 * remaps later. Moving hands the mapping over and leaves the source empty, and the destructor
 * unmaps it. A remap may move the memory, so a span taken from `bytes()` before a growth is stale
 * afterwards.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/updater/download_buffer.h"

namespace tavrin::updater {
namespace {

// 2u << 20 is 2,097,152 bytes.
constexpr std::size_t kGranule = 2u << 20;  // one huge page

// Example: 1 byte gives 2 MiB, 2 MiB stays 2 MiB, and 3 MiB gives 4 MiB. Near SIZE_MAX the sum
// wraps and the result comes out smaller than `n`.
std::size_t round_up(std::size_t n) { return (n + kGranule - 1) / kGranule * kGranule; }

}  // namespace

DownloadBuffer::~DownloadBuffer() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool DownloadBuffer::reserve(std::size_t capacity) {
  // The buffer never shrinks, and a request within the current capacity changes nothing.
  if (capacity <= capacity_) return true;
  const std::size_t rounded = round_up(capacity);
  // Catches the wrap in round_up; for example, SIZE_MAX would round to 0, so the reservation is
  // refused.
  if (rounded < capacity) return false;
  void* grown = data_ == nullptr
                    ? mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
  // A failed mmap or mremap leaves the old mapping, `data_` and `capacity_` as they were.
  if (grown == MAP_FAILED) return false;
  // Advice only: without huge pages the buffer works the same, more slowly.
  (void)madvise(grown, rounded, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = rounded;
  return true;
}

bool DownloadBuffer::append(std::span<const char> chunk) {
  if (chunk.empty()) return true;
  // Grows to the larger of the needed size and double the capacity. Example: capacity 2 MiB, size
  // 2 MiB − 10 and a 100-byte chunk reserve max(2 MiB + 90, 4 MiB), which is 4 MiB. On failure
  // nothing is copied.
  if (size_ + chunk.size() > capacity_ && !reserve(std::max(size_ + chunk.size(), capacity_ * 2))) return false;
  std::memcpy(data_ + size_, chunk.data(), chunk.size());
  size_ += chunk.size();
  return true;
}

}  // namespace tavrin::updater
