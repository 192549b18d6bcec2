#pragma once
// A block of bytes that is filled once: growing it leaves the new bytes as
// they are (no zero-fill before a read), and its block can be handed to a
// library that frees it with free(3), so that large answers are never copied
// between layers.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>

namespace tavrin {

class ByteBuffer {
 public:
  // Blocks from this size up are large: freeing one tells the hook, so that
  // the program can hand memory back once large transfers go quiet.
  static constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
  using LargeFreeHook = void (*)();
  static void set_large_free_hook(LargeFreeHook hook) { large_free_hook().store(hook); }
  // Frees a block of this buffer's kind (one that release() handed over).
  static void free_block(std::uint8_t* block, std::size_t capacity) {
    std::free(block);
    if (capacity >= kLargeBlock) {
      if (const LargeFreeHook hook = large_free_hook().load()) hook();
    }
  }

  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      free_block(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { free_block(data_, capacity_); }

  static ByteBuffer copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer out;
    out.resize_uninitialized(bytes.size());
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), out.data());
    return out;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT: a view, as a vector gives

  // Room for `n` bytes in all without touching them; throws std::bad_alloc
  // when memory is short, as a standard container would.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    void* grown = std::realloc(data_, n);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = n;
  }
  // The bytes past the old size are left as they are, for a read to fill.
  void resize_uninitialized(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  // Gives unused room back; a block much larger than its bytes is the one
  // case where that is worth a copy.
  void shrink_to_fit() {
    if (capacity_ - size_ < capacity_ / 8 || size_ == 0) return;
    if (void* shrunk = std::realloc(data_, size_); shrunk != nullptr) {
      data_ = static_cast<std::uint8_t*>(shrunk);
      capacity_ = size_;
    }
  }

  // Hands the block over, to be freed with free_block (given the capacity
  // the buffer had) or free(3); the buffer is then empty.
  std::uint8_t* release() {
    size_ = capacity_ = 0;
    return std::exchange(data_, nullptr);
  }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::equal(a.data_, a.data_ + a.size_, b.data_));
  }

 private:
  static std::atomic<LargeFreeHook>& large_free_hook() {
    static std::atomic<LargeFreeHook> hook{nullptr};
    return hook;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tavrin
