/*
 * Gives formats their short names, counts an image's bytes and moves its regions by a signed
 * offset.
 */
#include "image/image.h"

#include <cstdio>

namespace brevlink::image {

const char* FormatName(Format f) {
  switch (f) {
    case Format::kIntelHex:
      return "ihex";
    case Format::kSRecord:
      return "srec";
    case Format::kElf:
      return "elf";
    case Format::kRaw:
      break;
  }
  return "raw";
}

uint64_t Image::size() const {
  uint64_t n = 0;
  for (const Region& r : regions) n += r.bytes.size();
  return n;
}

void Image::Shift(int64_t offset, const std::string& name) {
  for (Region& r : regions) {
    // Unsigned arithmetic is modulo 2^64, so a negative offset subtracts: 0x1000 moved by -0x10
    // gives 0xFF0. A result on the wrong side of the old address means that it wrapped.
    const uint64_t moved = r.address + static_cast<uint64_t>(offset);
    const bool wrapped = offset >= 0 ? moved < r.address : moved > r.address;
    if (wrapped || moved + r.bytes.size() < moved) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "the offset moves the region at 0x%llX out of the address range",
                    static_cast<unsigned long long>(r.address));
      throw ImageError(name, "", buf);
    }
    r.address = moved;
  }
}

}  // namespace brevlink::image
