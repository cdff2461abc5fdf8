// Memory that holds secrets: wiped when it goes out of scope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellux::proto {

// Overwrites memory with zeros in a way the optimiser may not remove.
void secure_wipe(void* data, std::size_t size);

// A fixed-size secret (seeds, ephemeral scalars, shared secrets, keys). Not copyable, so a
// secret is never duplicated by accident; moving wipes the source.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> from) {
    for (std::size_t i = 0; i < N; ++i) data_[i] = from[i];
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : data_(other.data_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      data_ = other.data_;
      other.wipe();
    }
    return *this;
  }
  ~SecretArray() { wipe(); }

  void wipe() { secure_wipe(data_.data(), N); }
  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(data_); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(data_); }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::array<std::uint8_t, N> data_{};
};

// A variable-size secret buffer (e.g. an unprotected key file).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : data_(n) {}
  SecretBytes(std::span<const std::uint8_t> from) : data_(from.begin(), from.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      other.data_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void wipe() {
    secure_wipe(data_.data(), data_.size());
    data_.clear();
  }
  std::uint8_t* data() { return data_.data(); }
  const std::uint8_t* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  void resize(std::size_t n) {  // grows without leaving an unwiped copy behind
    if (n <= data_.capacity()) {
      data_.resize(n);
      return;
    }
    std::vector<std::uint8_t> bigger;
    bigger.reserve(n);
    bigger.assign(data_.begin(), data_.end());
    bigger.resize(n);
    wipe();
    data_ = std::move(bigger);
  }
  std::span<const std::uint8_t> view() const { return data_; }
  std::span<std::uint8_t> span() { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace pellux::proto
