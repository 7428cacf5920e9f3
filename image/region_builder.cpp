/*
 * Keeps copies of the pieces as they come and settles their order and overlaps only in Take. Add
 * therefore accepts a piece that collides with an earlier one, and the error comes from Take. Take
 * also empties the list, so the builder can start afresh.
 */
#include "image/region_builder.h"

#include <algorithm>
#include <cstdio>

namespace brevlink::image {

namespace {
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

void RegionBuilder::Add(uint64_t address, const uint8_t* data, size_t n, const std::string& where) {
  if (n == 0) return;
  // The sum must not wrap, so that the end of a piece, one past its last byte, still fits 64 bits.
  if (address + n < address) throw ImageError(file_, where, "the bytes pass the end of the 64-bit address range");
  pieces_.push_back({address, std::vector<uint8_t>(data, data + n), where});
}

std::vector<Region> RegionBuilder::Take() {
  // Pieces in file order are mostly in address order already: a stable sort
  // keeps the earlier piece first for the message.
  std::stable_sort(pieces_.begin(), pieces_.end(),
                   [](const Piece& a, const Piece& b) { return a.address < b.address; });
  std::vector<Region> regions;
  const Piece* last = nullptr;
  for (const Piece& p : pieces_) {
    // In sorted pieces without overlap the previous one reaches furthest, so it alone is compared.
    // After 4 bytes at 0x100, a piece at 0x103 throws and one at 0x104 is joined.
    if (last && p.address < last->address + last->bytes.size()) {
      throw ImageError(file_, p.where,
                       "its bytes from " + Hex(p.address) + " overlap those of " + last->where + " (" +
                           Hex(last->address) + " to " + Hex(last->address + last->bytes.size() - 1) + ")");
    }
    if (!regions.empty() && regions.back().end() == p.address) {
      regions.back().bytes.insert(regions.back().bytes.end(), p.bytes.begin(), p.bytes.end());
    } else {
      regions.push_back({p.address, p.bytes});
    }
    last = &p;
  }
  pieces_.clear();
  return regions;
}

}  // namespace brevlink::image
