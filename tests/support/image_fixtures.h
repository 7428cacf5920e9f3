// Small image files made by the tests: Intel HEX and S-records with correct
// checksums, and ELF files of either class and byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::test {

// ":LLAAAATT<data>CC" with its checksum.
std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data);
// Data records of `bytes` at `address` (below 64 KiB), 16 bytes a line, and
// the end record.
std::string HexFile(uint16_t address, const std::vector<uint8_t>& bytes);

// "S<type><count><address><data><checksum>"; the address takes the bytes
// its type gives it.
std::string SRecord(int type, uint32_t address, const std::vector<uint8_t>& data);

struct ElfSegment {
  uint32_t type = 1;  // PT_LOAD
  uint64_t paddr = 0;
  uint64_t vaddr = 0;
  std::vector<uint8_t> data;  // p_filesz bytes
  uint64_t memsz = 0;         // 0: as many as data
};
std::vector<uint8_t> ElfFile(bool wide, bool big_endian, const std::vector<ElfSegment>& segments);

}  // namespace brevlink::test
