// The Intel HEX reader on any text. Beyond the rules of every image
// (image_check.h): an image it accepts, written out again as records, reads
// back as the same regions.
#include <algorithm>
#include <cstdio>
#include <string>

#include "fuzz/image_check.h"
#include "image/intel_hex.h"

namespace {

using brevlink::image::Image;

std::string Record(unsigned type, unsigned offset, const uint8_t* data, size_t n) {
  std::string s = ":";
  char buf[4];
  unsigned sum = 0;
  auto put = [&](unsigned b) {
    std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
    s += buf;
    sum += b;
  };
  put(static_cast<unsigned>(n));
  put(offset >> 8);
  put(offset);
  put(type);
  for (size_t i = 0; i < n; ++i) put(data[i]);
  put(0x100 - (sum & 0xFF));
  return s + "\n";
}

// Linear addresses and 16-byte records that never cross a 64 KiB segment.
std::string Write(const Image& image) {
  std::string s;
  for (const auto& r : image.regions) {
    for (size_t i = 0; i < r.bytes.size();) {
      const uint64_t at = r.address + i;
      const size_t n = static_cast<size_t>(std::min<uint64_t>({16, r.bytes.size() - i, 0x10000 - (at & 0xFFFF)}));
      const uint8_t upper[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
      s += Record(4, 0, upper, 2) + Record(0, at & 0xFFFF, r.bytes.data() + i, n);
      i += n;
    }
  }
  return s + Record(1, 0, nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  CheckParse([&] { return brevlink::image::ParseIntelHex(in, "fuzz.img"); }, size);
  try {
    const Image image = brevlink::image::ParseIntelHex(in, "fuzz.img");
    // Segment addresses reach past 1 MiB only a little; linear ones 4 GiB.
    for (const auto& r : image.regions) FUZZ_CHECK(r.end() <= 0x100000000ull);
    const std::string again = Write(image);
    const Image back =
        brevlink::image::ParseIntelHex({reinterpret_cast<const uint8_t*>(again.data()), again.size()}, "fuzz.img");
    FUZZ_CHECK(back.regions.size() == image.regions.size());
    for (size_t i = 0; i < back.regions.size(); ++i) {
      FUZZ_CHECK(back.regions[i].address == image.regions[i].address);
      FUZZ_CHECK(back.regions[i].bytes == image.regions[i].bytes);
    }
  } catch (const brevlink::image::ImageError&) {
  }
  return 0;
}
