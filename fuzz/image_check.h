// What every image parser must give for any input: an ImageError that names
// the file, or regions that are sorted, apart (two that touch would be one)
// and hold no more bytes than `max_total` (the input's size for the text
// formats).
#pragma once

#include <cstddef>

#include "fuzz/fuzz_check.h"
#include "image/image.h"

inline void CheckRegions(const brevlink::image::Image& image, size_t max_total) {
  size_t total = 0;
  const brevlink::image::Region* last = nullptr;
  for (const auto& r : image.regions) {
    FUZZ_CHECK(!r.bytes.empty());
    FUZZ_CHECK(r.end() > r.address);
    if (last) FUZZ_CHECK(last->end() < r.address);
    total += r.bytes.size();
    last = &r;
  }
  FUZZ_CHECK(total <= max_total);
}

template <typename Parse>
void CheckParse(Parse parse, size_t max_total) {
  try {
    CheckRegions(parse(), max_total);
  } catch (const brevlink::image::ImageError& e) {
    FUZZ_CHECK(e.file() == "fuzz.img");
    FUZZ_CHECK(!e.why().empty());
  }
}
