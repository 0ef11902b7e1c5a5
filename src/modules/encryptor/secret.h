#pragma once
// A fixed-capacity byte buffer for passwords, keys and plaintext. Its bytes are wiped with
// OPENSSL_cleanse before the memory goes back, and it never copies itself implicitly: growth
// copies into a new block and wipes the old one, and a move hands the block over unchanged.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace kestrav::encryptor {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  // Room for `capacity` bytes; size() starts at 0.
  explicit SecretBuffer(std::size_t capacity) { reserve_exact(capacity); }
  // A copy of `text` (the one deliberate copy of a password, made where it enters the job).
  static SecretBuffer copy_of(std::string_view text) {
    SecretBuffer out(text.size());
    if (!text.empty()) std::memcpy(out.data_.get(), text.data(), text.size());
    out.size_ = text.size();
    return out;
  }

  SecretBuffer(SecretBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe(); }

  std::byte* data() { return data_.get(); }
  const std::byte* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<std::byte> span() { return {data_.get(), size_}; }
  std::span<const std::byte> span() const { return {data_.get(), size_}; }
  // The unused room after size().
  std::span<std::byte> spare() { return {data_.get() + size_, capacity_ - size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // Sets the count of bytes in use (at most the capacity); bytes dropped off the end are wiped.
  void resize(std::size_t n) {
    if (n > capacity_) n = capacity_;
    if (n < size_) OPENSSL_cleanse(data_.get() + n, size_ - n);
    size_ = n;
  }
  // Moves the content into a larger block and wipes the old one.
  void grow_to(std::size_t capacity) {
    if (capacity <= capacity_) return;
    SecretBuffer bigger(capacity);
    if (size_ > 0) std::memcpy(bigger.data_.get(), data_.get(), size_);
    bigger.size_ = size_;
    *this = std::move(bigger);
  }

  void wipe() {
    if (data_ && capacity_ > 0) OPENSSL_cleanse(data_.get(), capacity_);
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  void reserve_exact(std::size_t capacity) {
    // One spare byte keeps data() valid for a capacity of 0.
    data_ = std::make_unique_for_overwrite<std::byte[]>(capacity == 0 ? 1 : capacity);
    capacity_ = capacity;
  }

  std::unique_ptr<std::byte[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestrav::encryptor
