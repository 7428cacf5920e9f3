// Intel HEX: records ":LLAAAATT<data>CC", types 00 (data), 01 (end of file),
// 02 (extended segment address), 03 (start segment address), 04 (extended
// linear address) and 05 (start linear address).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"

namespace brevlink::image {

// `file` names the file in messages. A malformed record throws ImageError
// with its line.
Image ParseIntelHex(std::span<const uint8_t> content, const std::string& file);

}  // namespace brevlink::image
