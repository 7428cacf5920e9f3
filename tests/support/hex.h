// Hex text <-> byte arrays, for readable expectations.
#pragma once

#include <string>

#include "shell/byte_array.h"

namespace brevlink::test {

TB FromHex(const std::string& hex);  // "aa 00 04" or "aa0004"
std::string ToHex(const TB& tb);     // "aa0004"

}  // namespace brevlink::test
