// Collects the pieces of an image as a parser finds them (in any order) and
// makes the sorted regions of them: touching pieces become one region, and
// two pieces that share an address are refused, naming where each came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace brevlink::image {

class RegionBuilder {
 public:
  explicit RegionBuilder(std::string file) : file_(std::move(file)) {}

  // `where` names the piece's origin for a message ("line 7", "segment 2").
  void Add(uint64_t address, const uint8_t* data, size_t n, const std::string& where);
  std::vector<Region> Take();

 private:
  struct Piece {
    uint64_t address;
    std::vector<uint8_t> bytes;
    std::string where;
  };
  std::string file_;
  std::vector<Piece> pieces_;
};

}  // namespace brevlink::image
