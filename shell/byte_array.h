// TB: the 0-based byte array of the interfaces. Like the automation arrays it
// stands for, it can be unallocated (no bounds); asking such an array for its
// count or an element fails with 9, as does an index outside the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/runtime_error.h"

namespace brevlink {

class TB {
 public:
  TB() = default;  // unallocated
  TB(std::initializer_list<uint8_t> bytes) : bytes_(bytes), allocated_(true) {}
  explicit TB(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), allocated_(true) {}
  TB(const uint8_t* data, size_t n) : bytes_(data, data + n), allocated_(true) {}
  static TB Zeros(size_t n) { return TB(std::vector<uint8_t>(n, 0)); }
  static TB FromText(std::string_view s) { return TB(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  bool allocated() const noexcept { return allocated_; }
  // Element count; fails with 9 when the array has no bounds.
  int32_t Count() const {
    if (!allocated_) Raise(kErrSubscript);
    return static_cast<int32_t>(bytes_.size());
  }
  // Highest index (count - 1); fails with 9 when the array has no bounds.
  int32_t UBound() const { return Count() - 1; }
  // Count without failing: 0 for an unallocated array.
  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  uint8_t& operator[](int64_t i) { return bytes_[Check(i)]; }
  uint8_t operator[](int64_t i) const { return bytes_[Check(i)]; }

  // ReDim: exactly n elements, all zero, previous content discarded.
  void ReDim(size_t n) {
    bytes_.assign(n, 0);
    allocated_ = true;
  }
  void Erase() {
    bytes_.clear();
    allocated_ = false;
  }
  void Append(const uint8_t* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    allocated_ = true;
  }
  void Append(const TB& other) { Append(other.data(), other.size()); }
  // Exactly the n bytes at p, in the storage the array already has where it
  // is large enough (a buffer used again for every chunk of a transfer).
  void Assign(const uint8_t* p, size_t n) {
    bytes_.assign(p, p + n);
    allocated_ = true;
  }

  const uint8_t* data() const noexcept { return bytes_.data(); }
  uint8_t* data() noexcept { return bytes_.data(); }
  const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
  std::vector<uint8_t>& bytes() noexcept { return bytes_; }
  std::vector<uint8_t>::const_iterator begin() const noexcept { return bytes_.begin(); }
  std::vector<uint8_t>::const_iterator end() const noexcept { return bytes_.end(); }

  friend bool operator==(const TB& a, const TB& b) { return a.allocated_ == b.allocated_ && a.bytes_ == b.bytes_; }

 private:
  size_t Check(int64_t i) const {
    if (!allocated_ || i < 0 || static_cast<uint64_t>(i) >= bytes_.size()) Raise(kErrSubscript);
    return static_cast<size_t>(i);
  }
  std::vector<uint8_t> bytes_;
  bool allocated_ = false;
};

}  // namespace brevlink
