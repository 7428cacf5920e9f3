/*
 * Reads S-record text line by line into an Image. Each line passes its type, hex, count and
 * checksum tests before its address is used, so the later steps can index the bytes without bounds
 * tests. Data records go to a RegionBuilder, which looks for overlaps once the last line is read.
 * The first fault throws, and no partial image is returned.
 */
#include "image/srecord.h"

#include <cstdio>

#include "image/region_builder.h"
#include "image/text_lines.h"

namespace brevlink::image {

namespace {

// Bytes of the address field by record type; 0 for the reserved S4.
constexpr size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

}  // namespace

Image ParseSRecord(std::span<const uint8_t> content, const std::string& file) {
  RegionBuilder regions(file);
  uint64_t data_records = 0;
  bool ended = false;
  for (const TextLine& line : SplitLines(content)) {
    const std::string where = LineName(line.number);
    auto fail = [&](const std::string& why) { throw ImageError(file, where, why); };
    if (ended) fail("a record after the end record (S7, S8 or S9)");
    if (line.text.size() < 2 || line.text[0] != 'S' || line.text[1] < '0' || line.text[1] > '9')
      fail("not a record: it does not start with S and a type digit");
    const int type = line.text[1] - '0';
    if (type == 4) fail("S4 is a reserved record type");
    const auto bytes = HexPairs(line.text.substr(2));
    // HexPairs gives an empty vector for a bare "S1", and b[0] below needs at least one byte.
    if (!bytes || bytes->empty()) fail("not a record: after the type only pairs of hex digits may follow");
    const std::vector<uint8_t>& b = *bytes;
    const size_t count = b[0];
    if (b.size() != count + 1) {
      fail("the record holds " + std::to_string(b.size() - 1) + " bytes after its count, the count says " +
           std::to_string(count));
    }
    const size_t address_bytes = kAddressBytes[type];
    // Without this test the subtraction that gives n would wrap to a huge size_t.
    if (count < address_bytes + 1)
      fail("a count of " + std::to_string(count) + " leaves no room for the address and the checksum");
    // The sum takes in the count, address and data but not the checksum itself. For S9030000FC it
    // is 03, and the low byte of its complement is FC.
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    const unsigned want = ~sum & 0xFF;
    if (b.back() != want) fail("bad checksum " + Hex2(b.back()) + " (the record's bytes need " + Hex2(want) + ")");
    uint64_t address = 0;
    // The address is big-endian: 12 34 gives 0x1234.
    for (size_t i = 0; i < address_bytes; ++i) address = address << 8 | b[1 + i];
    const uint8_t* data = b.data() + 1 + address_bytes;
    const size_t n = count - address_bytes - 1;
    if (type >= 5 && n != 0) fail("an S" + std::to_string(type) + " record carries no data");
    switch (type) {
      case 1:
      case 2:
      case 3:
        regions.Add(address, data, n, where);
        // A data record with no data bytes counts too, although Add drops it.
        ++data_records;
        break;
      case 5:
      case 6:
        // The address field holds the count here. It is compared with the records read so far, so
        // data records may still follow.
        if (address != data_records) {
          fail("the record count says " + std::to_string(address) + " data records, the file has " +
               std::to_string(data_records) + " before it");
        }
        break;
      case 7:
      case 8:
      case 9:
        ended = true;
        break;
      default:
        break;  // S0: a header, not for the device
    }
  }
  if (!ended) throw ImageError(file, "", "no end record (S7, S8 or S9): the file may be cut short");
  Image image;
  image.format = Format::kSRecord;
  image.regions = regions.Take();
  return image;
}

}  // namespace brevlink::image
