#pragma once
// A downloaded file held in memory until it is verified. Backed by an
// anonymous mapping that asks for huge pages, so that writing an installer
// of many megabytes costs a few page faults rather than thousands; it grows
// by remapping, without copying.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::updater {

class DownloadBuffer {
 public:
  DownloadBuffer() = default;
  ~DownloadBuffer();
  DownloadBuffer(DownloadBuffer&& other) noexcept;
  DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;

  // False when the memory cannot be had; the content is then unchanged.
  bool reserve(std::size_t capacity);
  bool append(std::span<const char> chunk);
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tavrin::updater
