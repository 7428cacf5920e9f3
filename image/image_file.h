// Reading an image file of any of the formats, recognised by its content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"

namespace brevlink::image {

// Larger files are refused: the device's memory is far smaller.
inline constexpr size_t kMaxFileBytes = size_t{16} << 20;

// ELF by its magic bytes; Intel HEX when the first line is ':' and hex
// digits; S-records when it is 'S', a type digit and hex digits; else raw.
Format DetectFormat(std::span<const uint8_t> content);

// The image in `content`; a raw file is one region at `raw_address`.
Image ParseImage(std::span<const uint8_t> content, const std::string& file, uint64_t raw_address = 0);

// The bytes of `path` ("-" is standard input), at most kMaxFileBytes. A file
// that cannot be read, or a stream that gives more, throws ImageError.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// How a path is named in messages: "standard input" for "-".
std::string ShownPath(const std::string& path);

// ReadFileBytes, then ParseImage.
Image LoadImage(const std::string& path, uint64_t raw_address = 0);

}  // namespace brevlink::image
