// The ELF reader on any bytes: the rules of every image (image_check.h),
// except the bound on the bytes, since segments may share the file's bytes.
#include <cstdint>

#include "fuzz/image_check.h"
#include "image/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParse([&] { return brevlink::image::ParseElf({data, size}, "fuzz.img"); }, SIZE_MAX);
  return 0;
}
