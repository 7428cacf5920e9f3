// The S-record reader on any text: the rules of every image (image_check.h),
// and addresses within the 32 bits an S3 record can give.
#include "fuzz/image_check.h"
#include "image/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  CheckParse(
      [&] {
        brevlink::image::Image image = brevlink::image::ParseSRecord(in, "fuzz.img");
        for (const auto& r : image.regions) FUZZ_CHECK(r.end() <= 0x100000001ull);
        return image;
      },
      size);
  return 0;
}
