/*
 * Turns the program headers of an ELF file into image regions. The identification bytes give the
 * class and the byte order, and these fix the place and width of the fields read through Fields.
 * That class does no bounds checks, so ParseElf first makes sure that the header, and then the
 * whole program header table, lie within the file. Each loadable segment is checked in turn before
 * its bytes go to the RegionBuilder, and a broken rule ends the parse with ImageError.
 */
#include "image/elf.h"

#include "image/region_builder.h"

namespace brevlink::image {

namespace {

constexpr uint32_t kLoad = 1;               // PT_LOAD
constexpr uint16_t kManySegments = 0xFFFF;  // PN_XNUM: the count is kept elsewhere

// Reads fixed-size fields of one byte order from the file.
class Fields {
 public:
  Fields(std::span<const uint8_t> bytes, bool big) : bytes_(bytes), big_(big) {}
  // Builds the value from its most significant byte down: big endian walks the bytes forwards,
  // little endian backwards, so 34 12 read as little endian gives 0x1234. The caller must know
  // that `at + size` lies within the file, and `size` may be at most 8.
  uint64_t Get(uint64_t at, unsigned size) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      const uint8_t b = bytes_[at + (big_ ? i : size - 1 - i)];
      v = v << 8 | b;
    }
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool big_;
};

}  // namespace

bool LooksLikeElf(std::span<const uint8_t> c) {
  return c.size() >= 4 && c[0] == 0x7F && c[1] == 'E' && c[2] == 'L' && c[3] == 'F';
}

Image ParseElf(std::span<const uint8_t> c, const std::string& file) {
  auto fail = [&](const std::string& where, const std::string& why) { throw ImageError(file, where, why); };
  if (!LooksLikeElf(c)) fail("", "not an ELF file");
  if (c.size() < 16) fail("header", "the file ends inside the ELF header");
  const uint8_t cls = c[4], order = c[5];
  if (cls != 1 && cls != 2) fail("header", "unknown ELF class " + std::to_string(cls) + " (1 is 32-bit, 2 is 64-bit)");
  if (order != 1 && order != 2)
    fail("header", "unknown byte order " + std::to_string(order) + " (1 is little, 2 is big endian)");
  if (c[6] != 1) fail("header", "unknown ELF version " + std::to_string(c[6]));
  const bool wide = cls == 2;
  const size_t header_size = wide ? 64 : 52;
  if (c.size() < header_size) fail("header", "the file ends inside the ELF header");
  const Fields f(c, order == 2);
  const unsigned word = wide ? 8 : 4;
  const uint64_t phoff = f.Get(wide ? 32 : 28, word);
  const uint64_t phentsize = f.Get(wide ? 54 : 42, 2);
  const uint64_t phnum = f.Get(wide ? 56 : 44, 2);
  if (phnum == kManySegments) fail("header", "more than 65534 program headers are not supported");
  const uint64_t min_entry = wide ? 56 : 32;
  if (phnum > 0 && phentsize < min_entry) {
    fail("header", "program header entries of " + std::to_string(phentsize) + " bytes are too small (" +
                       std::to_string(min_entry) + " needed)");
  }
  // Both fit in 64 bits: phnum and phentsize are 16-bit values.
  const uint64_t table_size = phnum * phentsize;
  // The subtraction is made only once `phoff` is known to be within the file, so it cannot go
  // below zero. Adding the two instead could wrap for a huge 64-bit `phoff` and let it pass.
  if (phoff > c.size() || table_size > c.size() - phoff)
    fail("header", "the program header table lies past the end of the file");

  RegionBuilder regions(file);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t e = phoff + i * phentsize;
    const std::string where = "segment " + std::to_string(i);
    // The type is the first 4 bytes of an entry in both classes; the fields after it differ in
    // place as well as width.
    if (f.Get(e, 4) != kLoad) continue;
    uint64_t offset, paddr, filesz, memsz;
    if (wide) {
      offset = f.Get(e + 8, 8);
      paddr = f.Get(e + 24, 8);
      filesz = f.Get(e + 32, 8);
      memsz = f.Get(e + 40, 8);
    } else {
      offset = f.Get(e + 4, 4);
      paddr = f.Get(e + 12, 4);
      filesz = f.Get(e + 16, 4);
      memsz = f.Get(e + 20, 4);
    }
    if (filesz > memsz) fail(where, "it holds more bytes in the file than in memory");
    if (offset > c.size() || filesz > c.size() - offset) fail(where, "its bytes lie past the end of the file");
    // Both values come from 32-bit fields here, so their 64-bit sum cannot wrap. An end of exactly
    // 0x100000000 is accepted, as with 0x10 bytes at 0xFFFFFFF0.
    if (!wide && paddr + filesz > 0x100000000ull) fail(where, "its bytes pass the end of the 32-bit address range");
    regions.Add(paddr, c.data() + offset, static_cast<size_t>(filesz), where);
  }
  Image image;
  image.format = Format::kElf;
  image.regions = regions.Take();
  return image;
}

}  // namespace brevlink::image
