// ELF files, 32 and 64 bits, little and big endian: the loadable segments
// (PT_LOAD) at their physical addresses, each with the bytes the file holds
// for it (p_filesz); the rest of a segment's memory size is not written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image.h"

namespace brevlink::image {

// True when `content` starts with the ELF magic bytes.
bool LooksLikeElf(std::span<const uint8_t> content);

// `file` names the file in messages. A malformed header or segment throws
// ImageError naming it.
Image ParseElf(std::span<const uint8_t> content, const std::string& file);

}  // namespace brevlink::image
