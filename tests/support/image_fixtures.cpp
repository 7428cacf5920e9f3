/*
 * Builds each record or file as raw bytes first. The two text formats then sum those bytes for the
 * checksum and print them through Hex, while ElfFile fills zeroed headers with Put and appends the
 * segments' data after them.
 */
#include "tests/support/image_fixtures.h"

#include <cstdio>

namespace brevlink::test {

namespace {
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

// Writes in place, so out must already reach at + size. For 0x1234 in 2 bytes, big puts 0x12 first
// and little puts 0x34 first.
void Put(std::vector<uint8_t>& out, size_t at, uint64_t v, unsigned size, bool big) {
  for (unsigned i = 0; i < size; ++i) out[at + (big ? size - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), type};
  b.insert(b.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t v : b) sum += v;
  // Brings the sum of all the record's bytes to 0 modulo 256: the end record 00 00 00 01 sums to 1
  // and gets FF. A low byte of 0 gives 0x100, which the cast turns into 0.
  b.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  return ":" + Hex(b) + "\n";
}

std::string HexFile(uint16_t address, const std::vector<uint8_t>& bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); i += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - i);
    s +=
        HexRecord(0, static_cast<uint16_t>(address + i),
                  std::vector<uint8_t>(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n)));
  }
  return s + HexRecord(1, 0, {});
}

std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
  static const unsigned kAddressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  // type indexes the table, so it must be 0 to 9.
  const unsigned n = kAddressBytes[type];
  std::vector<uint8_t> b = {static_cast<uint8_t>(n + data.size() + 1)};
  for (unsigned i = n; i-- > 0;) b.push_back(static_cast<uint8_t>(address >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t v : b) sum += v;
  // S9 with address 0 has the bytes 03 00 00, whose sum 3 gives FC.
  b.push_back(static_cast<uint8_t>(~sum));
  return "S" + std::to_string(type) + Hex(b) + "\n";
}

std::vector<uint8_t> ElfFile(bool wide, bool big, const std::vector<ElfSegment>& segments) {
  const size_t header = wide ? 64 : 52, entry = wide ? 56 : 32;
  // Data starts right behind the entries: two segments in a narrow file put it at 52 + 2 * 32 =
  // 116.
  size_t data_at = header + entry * segments.size();
  std::vector<uint8_t> out(data_at, 0);
  out[0] = 0x7F, out[1] = 'E', out[2] = 'L', out[3] = 'F';
  out[4] = wide ? 2 : 1;
  out[5] = big ? 2 : 1;
  out[6] = 1;
  Put(out, 16, 2, 2, big);                              // ET_EXEC
  Put(out, wide ? 32 : 28, header, wide ? 8 : 4, big);  // e_phoff
  Put(out, wide ? 54 : 42, entry, 2, big);
  Put(out, wide ? 56 : 44, segments.size(), 2, big);
  for (size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment& s = segments[i];
    const size_t e = header + i * entry;
    const uint64_t memsz = s.memsz ? s.memsz : s.data.size();
    Put(out, e, s.type, 4, big);
    if (wide) {
      Put(out, e + 8, data_at, 8, big);
      Put(out, e + 16, s.vaddr, 8, big);
      Put(out, e + 24, s.paddr, 8, big);
      Put(out, e + 32, s.data.size(), 8, big);
      Put(out, e + 40, memsz, 8, big);
    } else {
      Put(out, e + 4, data_at, 4, big);
      Put(out, e + 8, s.vaddr, 4, big);
      Put(out, e + 12, s.paddr, 4, big);
      Put(out, e + 16, s.data.size(), 4, big);
      Put(out, e + 20, memsz, 4, big);
    }
    out.insert(out.end(), s.data.begin(), s.data.end());
    // Keeps data_at equal to out.size(), the offset the next entry records.
    data_at += s.data.size();
  }
  return out;
}

}  // namespace brevlink::test
