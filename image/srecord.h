// Motorola S-records: S0 (header), S1/S2/S3 (data with 16-, 24- and 32-bit
// addresses), S5/S6 (the count of data records), S7/S8/S9 (the end, with a
// start address).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"

namespace brevlink::image {

// `file` names the file in messages. A malformed record throws ImageError
// with its line.
Image ParseSRecord(std::span<const uint8_t> content, const std::string& file);

}  // namespace brevlink::image
