/*
 * Reads Intel HEX text line by line into image regions. Each record is checked for form, length,
 * checksum, type and data size before its data are used, so the steps after can index its bytes.
 * Address records set a base, to which the data records that follow add their own 16-bit offset.
 * The data gather in a RegionBuilder, whose regions are taken only when an end-of-file record was
 * seen.
 */
#include "image/intel_hex.h"

#include <cstdio>

#include "image/region_builder.h"
#include "image/text_lines.h"

namespace brevlink::image {

namespace {

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// The data size each address or end record must have.
bool SizeFits(unsigned type, size_t n) {
  switch (type) {
    case 0x01:
      return n == 0;
    case 0x02:
    case 0x04:
      return n == 2;
    case 0x03:
    case 0x05:
      return n == 4;
    default:
      // Data records may have any size; ParseIntelHex refuses types above 05 before it asks.
      return true;
  }
}

}  // namespace

Image ParseIntelHex(std::span<const uint8_t> content, const std::string& file) {
  RegionBuilder regions(file);
  // Data records before the first address record count from 0. Types 02 and 04 each replace the
  // whole base, so the latest one holds alone.
  uint64_t base = 0;
  bool ended = false;
  for (const TextLine& line : SplitLines(content)) {
    const std::string where = LineName(line.number);
    auto fail = [&](const std::string& why) { throw ImageError(file, where, why); };
    if (ended) fail("a record after the end-of-file record (type 01)");
    if (line.text[0] != ':') fail("not a record: it does not start with ':'");
    const auto bytes = HexPairs(line.text.substr(1));
    if (!bytes) fail("not a record: after ':' only pairs of hex digits may follow");
    const std::vector<uint8_t>& b = *bytes;
    if (b.size() < 5) fail("too short for a record (count, address, type and checksum take 5 bytes)");
    const size_t count = b[0];
    if (b.size() != count + 5) {
      fail("the record holds " + std::to_string(b.size() - 5) + " data bytes, its count says " + std::to_string(count));
    }
    // All bytes of a record, checksum included, must add up to 0 modulo 256: for ":0100100041AE"
    // the first five give 0x52, and 0xAE makes it 0x100.
    unsigned sum = 0;
    for (uint8_t v : b) sum += v;
    if ((sum & 0xFF) != 0) {
      // The outer mask turns 0x100 into 0 when the other bytes already add up to a multiple of
      // 256.
      const unsigned want = (0x100 - ((sum - b.back()) & 0xFF)) & 0xFF;
      fail("bad checksum " + Hex2(b.back()) + " (the record's bytes need " + Hex2(want) + ")");
    }
    const unsigned offset = static_cast<unsigned>(b[1]) << 8 | b[2];
    const unsigned type = b[3];
    const uint8_t* data = b.data() + 4;
    if (type > 0x05) fail("unknown record type " + Hex2(type));
    if (!SizeFits(type, count))
      fail("a type " + Hex2(type) + " record cannot hold " + std::to_string(count) + " bytes");
    switch (type) {
      case 0x00:
        // Whether data past the end of a 64 KiB segment wraps or goes on
        // differs between tools: such a record is refused.
        if (offset + count > 0x10000) fail("the data pass the end of their 64 KiB segment");
        regions.Add(base + offset, data, count, where);
        break;
      case 0x01:
        // Parsing goes on after the end record, so that a further record is refused instead of
        // being dropped silently.
        ended = true;
        break;
      case 0x02:
        // The segment counts in units of 16 bytes: data 12 34 give the base 0x12340, where a type
        // 04 record would give 0x12340000.
        base = (static_cast<uint64_t>(data[0]) << 8 | data[1]) << 4;
        break;
      case 0x04:
        base = (static_cast<uint64_t>(data[0]) << 8 | data[1]) << 16;
        break;
      default:
        break;  // a start address: the device is not started by a write
    }
  }
  if (!ended) throw ImageError(file, "", "no end-of-file record (type 01): the file may be cut short");
  Image image;
  image.format = Format::kIntelHex;
  image.regions = regions.Take();
  return image;
}

}  // namespace brevlink::image
