// SHA-256 (FIPS 180-4), for the checksum command: fed in pieces, the digest
// at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brevlink::cli {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t n);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();
  // 64 lower-case hex digits, as sha256sum prints them.
  static std::string Hex(const uint8_t* data, size_t n);

 private:
  void Block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buf_{};
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace brevlink::cli
