// The ELF reader on any bytes: the rules of every image (image_check.h).
#include "fuzz/image_check.h"
#include "image/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParse([&] { return brevlink::image::ParseElf({data, size}, "fuzz.img"); }, size);
  return 0;
}
