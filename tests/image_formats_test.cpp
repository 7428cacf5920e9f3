// Image files read into regions: each format's records and addresses, what a
// malformed file is refused for (file, line or segment, why), the recognition
// by content, and the regions' rules (sorted, touching ones joined, overlaps
// refused).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/elf.h"
#include "image/image_file.h"
#include "image/intel_hex.h"
#include "image/srecord.h"
#include "support/image_fixtures.h"
#include "support/scoped_env.h"

namespace brevlink::image {
namespace {

using test::ElfFile;
using test::ElfSegment;
using test::HexRecord;
using test::SRecord;

// The span points into `s` and owns nothing, so the string must outlive its use. A temporary such
// as `HexRecord(...) + ...` lives until the end of the full expression, which is long enough for a
// parse call written in that same expression.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

using Regions = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;
// Copies address and bytes into plain pairs, so that EXPECT_EQ can compare a whole image at once,
// with the order of the regions included.
Regions Of(const Image& image) {
  Regions r;
  for (const Region& region : image.regions) r.emplace_back(region.address, region.bytes);
  return r;
}

// The message of the ImageError that `parse` throws, or "(accepted)".
template <typename Parse>
std::string Refusal(Parse parse) {
  // Only ImageError is caught; another exception type passes through and fails the calling test
  // instead of counting as a refusal.
  try {
    parse();
  } catch (const ImageError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(IntelHex, AddressRecordsPlaceTheDataAndTouchingRecordsJoin) {
  // The base from a type 02 or 04 record holds until the next such record: 0x1000 * 16 + 0x0004
  // gives 0x10004, and 0x0002 << 16 with offset 0xFFFF gives 0x2FFFF. The type 05 record in
  // between leaves that base alone, so the last data record lands at 0x20000.
  const std::string file = HexRecord(0, 0x0010, {1, 2}) + HexRecord(0, 0x0012, {3}) +   // one region
                           "\r\n" +                                                     // a blank line
                           HexRecord(2, 0, {0x10, 0x00}) + HexRecord(0, 0x0004, {4}) +  // segment 0x1000: 0x10004
                           HexRecord(3, 0, {0, 0, 0, 0}) +                              // start address: ignored
                           HexRecord(4, 0, {0x00, 0x02}) + HexRecord(0, 0xFFFF, {5}) +  // linear: 0x2FFFF
                           HexRecord(5, 0, {0, 0, 1, 0}) + HexRecord(0, 0x0000, {6}) +  // still 0x20000
                           HexRecord(1, 0, {});
  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Hex digits are accepted in either case, so both spellings must give the same image.
  for (const std::string& text : {file, lower}) {
    const Image image = ParseIntelHex(Bytes(text), "fw.hex");
    EXPECT_EQ(image.format, Format::kIntelHex);
    // The byte 6 is read after the byte 5 but stands before it here, because regions are sorted by
    // address and not by their place in the file.
    EXPECT_EQ(Of(image), (Regions{{0x10, {1, 2, 3}}, {0x10004, {4}}, {0x20000, {6}}, {0x2FFFF, {5}}}));
    EXPECT_EQ(image.size(), 6u);
  }
}

TEST(IntelHex, MalformedRecordsNameTheLineAndWhy) {
  const std::string eof = HexRecord(1, 0, {});
  const std::string good = HexRecord(0, 0x100, {0xAA, 0xBB});
  std::string bad_sum = good;
  // The record ends in a newline, so size() - 2 is the last digit of its checksum. Swapping '0'
  // for '1', and any other digit for '0', is sure to change it.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {good + bad_sum + eof, "fw.hex, line 2: bad checksum"},
      {good + ":030100000102F9\n" + eof, "line 2: the record holds 2 data bytes, its count says 3"},
      {good + HexRecord(6, 0, {}) + eof, "line 2: unknown record type 0x06"},
      {HexRecord(4, 0, {1, 2, 3}) + eof, "line 1: a type 0x04 record cannot hold 3 bytes"},
      {HexRecord(1, 0, {7}), "line 1: a type 0x01 record cannot hold 1 bytes"},
      {good + "\n" + "0200000A\n" + eof, "line 3: not a record: it does not start with ':'"},
      {good + ":02010\n" + eof, "line 2: not a record: after ':' only pairs of hex digits"},
      {good + ":0201G0AABB00\n" + eof, "line 2: not a record"},
      {good + ":0001\n" + eof, "line 2: too short for a record"},
      {good, "fw.hex: no end-of-file record (type 01)"},
      {good + eof + good, "line 3: a record after the end-of-file record"},
      {HexRecord(0, 0xFFFF, {1, 2}) + eof, "line 1: the data pass the end of their 64 KiB segment"},
      // Overlaps name both records, whatever their order in the file.
      {HexRecord(0, 0x104, {1, 2}) + HexRecord(0, 0x100, {1, 2, 3, 4, 5}) + eof,
       "line 1: its bytes from 0x104 overlap those of line 2 (0x100 to 0x104)"},
  };
  for (const Case& c : cases) {
    const std::string got = Refusal([&] { ParseIntelHex(Bytes(c.text), "fw.hex"); });
    // A substring match lets most cases leave out the file name; the few that begin with "fw.hex"
    // check that part as well.
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\ngot: " << got;
  }
}

TEST(SRecord, EveryAddressWidthAndTheRecordCount) {
  // The S5 record says 4 because the file has four data records (S1, S2, S3, S1); the S0 header is
  // not counted and gives no region. The bytes at 0x1002 join those at 0x1000 although two records
  // for other addresses stand between them.
  const std::string text = SRecord(0, 0, {'h', 'd', 'r'}) + SRecord(1, 0x1000, {1, 2}) + SRecord(2, 0x123456, {3}) +
                           SRecord(3, 0x89ABCDEF, {4, 5}) + SRecord(1, 0x1002, {6}) + SRecord(5, 4, {}) +
                           SRecord(9, 0x1000, {});
  const Image image = ParseSRecord(Bytes(text), "fw.s19");
  EXPECT_EQ(image.format, Format::kSRecord);
  EXPECT_EQ(Of(image), (Regions{{0x1000, {1, 2, 6}}, {0x123456, {3}}, {0x89ABCDEF, {4, 5}}}));
  // S6 counts in 24 bits; S7 and S8 end as S9 does.
  EXPECT_EQ(Of(ParseSRecord(Bytes(SRecord(1, 0, {9}) + SRecord(6, 1, {}) + SRecord(7, 0, {})), "a")),
            (Regions{{0, {9}}}));
  // An S2 address has 24 bits, so 0x10000 is the first one that an S1 record could not express.
  EXPECT_EQ(Of(ParseSRecord(Bytes(SRecord(2, 0x10000, {9}) + SRecord(8, 0, {})), "a")), (Regions{{0x10000, {9}}}));
}

TEST(SRecord, MalformedRecordsNameTheLineAndWhy) {
  const std::string end = SRecord(9, 0, {});
  const std::string good = SRecord(1, 0x100, {0xAA});
  std::string bad_sum = good;
  // As in the Intel HEX test, this alters the last checksum digit, which stands just before the
  // newline.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  // An S-record count covers address, data and checksum. "S1050100AAFF" has the four bytes 01 00
  // AA FF after a count of 5, and the count of 2 in "S10201FC" cannot hold a two-byte address plus
  // a checksum. The checksum is the complement of the sum: in "S4030000FC" it is right (03 gives
  // FC), so only the reserved type can be refused. In the overlap case the record with the higher
  // start address is named first, though it comes first in the file.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {good + bad_sum + end, "fw.srec, line 2: bad checksum"},
      {good + "S4030000FC\n" + end, "line 2: S4 is a reserved record type"},
      {good + "S1050100AAFF\n" + end, "line 2: the record holds 4 bytes after its count, the count says 5"},
      {"S10201FC\n" + end, "line 1: a count of 2 leaves no room for the address and the checksum"},
      {good + SRecord(5, 3, {}) + end, "line 2: the record count says 3 data records, the file has 1"},
      {good + SRecord(9, 0, {1}), "line 2: an S9 record carries no data"},
      {good, "fw.srec: no end record (S7, S8 or S9)"},
      {good + end + good, "line 3: a record after the end record"},
      {good + "X1030100FB\n" + end, "line 2: not a record: it does not start with S and a type digit"},
      {good + "S1030100F\n" + end, "line 2: not a record"},
      {good + SRecord(1, 0xFF, {1, 2}) + end, "line 1: its bytes from 0x100 overlap those of line 2 (0xFF to 0x100)"},
  };
  for (const Case& c : cases) {
    const std::string got = Refusal([&] { ParseSRecord(Bytes(c.text), "fw.srec"); });
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\ngot: " << got;
  }
}

TEST(Elf, LoadSegmentsAtTheirPhysicalAddressesInBothClassesAndOrders) {
  // The fields are type, physical address, virtual address, file bytes, and how much larger the
  // segment is in memory than in the file. The segment at 0x8003 starts where the three bytes from
  // 0x8000 end, so the two become one region even though others are listed between them.
  const std::vector<ElfSegment> segments = {
      {1, 0x8000, 0xC0008000, {1, 2, 3}, 0},  // paddr, not vaddr
      {4, 0x100, 0x100, {9, 9}, 0},           // PT_NOTE: not loaded
      {1, 0x2000, 0x2000, {4, 5}, 0x100},     // .bss after it: not written
      {1, 0x3000, 0x3000, {}, 0x40},          // nothing in the file
      {1, 0x8003, 0x8003, {6}, 0},            // touches the first
  };
  for (bool wide : {false, true}) {
    for (bool big : {false, true}) {
      // The same segments are written in 32-bit and 64-bit, little-endian and big-endian form; one
      // expected result for the four files shows that neither class nor byte order affects the
      // image.
      const std::vector<uint8_t> file = ElfFile(wide, big, segments);
      const Image image = ParseElf(file, "fw.elf");
      EXPECT_EQ(image.format, Format::kElf);
      EXPECT_EQ(Of(image), (Regions{{0x2000, {4, 5}}, {0x8000, {1, 2, 3, 6}}})) << wide << big;
    }
  }
  // 64-bit addresses above 4 GiB stay as they are.
  const Image high = ParseElf(ElfFile(true, false, {{1, 0x100000000ull, 0, {7}, 0}}), "a");
  EXPECT_EQ(Of(high), (Regions{{0x100000000ull, {7}}}));
}

TEST(Elf, MalformedHeadersAndSegmentsAreNamed) {
  // A 32-bit little-endian file, so a single-byte patch at the offsets below changes the low byte
  // of a field. The ELF header takes 52 bytes and the program header follows it.
  const std::vector<uint8_t> good = ElfFile(false, false, {{1, 0x100, 0x100, {1, 2, 3, 4}, 0}});
  // Returns a patched copy; `good` stays intact for the next case.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> f = good;
    f[at] = v;
    return f;
  };
  std::vector<uint8_t> cut = good;
  cut.resize(good.size() - 1);  // the segment's last byte is missing
  // 40 bytes are enough to identify the file but fewer than the 52 of a 32-bit ELF header.
  std::vector<uint8_t> short_header(good.begin(), good.begin() + 40);
  // Offsets 4, 5 and 6 are the class, byte order and version in the identification bytes, 28 is
  // the program header table's offset and 42 the size of one entry. 52 + 16 is p_filesz of the
  // first program header. In the 32-bit range case, 0xFFFFFFFE plus 3 bytes ends at 0x100000001,
  // past 4 GiB.
  struct Case {
    std::vector<uint8_t> file;
    std::string message;
  } cases[] = {
      {cut, "fw.elf, segment 0: its bytes lie past the end of the file"},
      {short_header, "fw.elf, header: the file ends inside the ELF header"},
      {with(4, 3), "header: unknown ELF class 3"},
      {with(5, 0), "header: unknown byte order 0"},
      {with(6, 2), "header: unknown ELF version 2"},
      {with(42, 16), "header: program header entries of 16 bytes are too small (32 needed)"},
      {with(28, 0xF0), "header: the program header table lies past the end of the file"},
      {with(52 + 16, 9), "segment 0: it holds more bytes in the file than in memory"},  // p_filesz 9 > p_memsz 4
      {ElfFile(false, true, {{1, 0xFFFFFFFE, 0, {1, 2, 3}, 0}}),
       "segment 0: its bytes pass the end of the 32-bit address range"},
      {ElfFile(true, true, {{1, 0x10, 0x10, {1, 2}, 0}, {1, 0x11, 0x11, {3}, 0}}),
       "segment 1: its bytes from 0x11 overlap those of segment 0"},
  };
  for (const Case& c : cases) {
    const std::string got = Refusal([&] { ParseElf(c.file, "fw.elf"); });
    EXPECT_NE(got.find(c.message), std::string::npos) << "got: " << got;
  }
}

TEST(ImageFile, FormatsAreRecognisedByContent) {
  const std::vector<uint8_t> elf = ElfFile(false, false, {});
  // A leading ':' or 'S' is not enough for a text format: what follows must look like a record
  // too, or the content is raw. Strings with an explicit length keep bytes after a NUL, and "\x7F"
  // is split from "EL" because the hex escape would otherwise take the E as a digit.
  struct Case {
    std::string content;
    Format format;
  } cases[] = {
      {std::string(elf.begin(), elf.end()), Format::kElf},
      {HexRecord(1, 0, {}), Format::kIntelHex},
      {"\r\n  " + HexRecord(1, 0, {}), Format::kIntelHex},
      {SRecord(9, 0, {}), Format::kSRecord},
      {":not hex at all\n", Format::kRaw},
      {std::string("S9\0\xFF", 4), Format::kRaw},
      {"Some text\n", Format::kRaw},
      {"", Format::kRaw},
      {std::string("\x7F"
                   "EL",
                   3),
       Format::kRaw},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectFormat(Bytes(c.content)), c.format) << c.content;

  // A raw file is one region at the address it is given; an empty one, none.
  EXPECT_EQ(Of(ParseImage(Bytes("abc"), "a.bin", 0x4000)), (Regions{{0x4000, {'a', 'b', 'c'}}}));
  EXPECT_TRUE(ParseImage(Bytes(""), "a.bin", 0x4000).regions.empty());
  // A malformed record of a recognised format is refused, not taken as raw.
  const std::string refused = Refusal([] { ParseImage(Bytes(HexRecord(0, 0, {1}) + ":0100000000\n"), "x.hex"); });
  // The second line announces one data byte but ends after five bytes, one short of the header,
  // data and checksum it needs.
  EXPECT_NE(refused.find("x.hex, line 2"), std::string::npos) << refused;
}

TEST(ImageFile, ReadsFilesAndNamesWhatCannotBeRead) {
  test::TempDir dir;
  const std::string path = dir.File("fw.hex");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = test::HexFile(0x20, {1, 2, 3});
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(Of(LoadImage(path)), (Regions{{0x20, {1, 2, 3}}}));
  const std::string absent = Refusal([&] { LoadImage(dir.File("absent.bin")); });
  EXPECT_NE(absent.find(dir.File("absent.bin") + ": cannot read: No such file or directory"), std::string::npos);
  // A directory can be opened for reading on Linux, so this refusal has to be reported as clearly
  // as a missing file.
  EXPECT_NE(Refusal([&] { LoadImage(dir.path()); }).find("Is a directory"), std::string::npos);
  // A stream without end is cut off at the limit, not read into memory.
  EXPECT_NE(
      Refusal([] { ReadFileBytes("/dev/zero"); }).find("/dev/zero: a character device that gives more than 16 MiB"),
      std::string::npos);
}

TEST(ImageRegions, AnOffsetMovesEveryRegionWithinTheAddressRange) {
  // The temporary text is gone after this statement, so the shifts below rely on the image owning
  // its bytes.
  Image image = ParseImage(Bytes(HexRecord(0, 0x10, {1}) + HexRecord(0, 0x20, {2}) + HexRecord(1, 0, {})), "a");
  image.Shift(0x4000, "a");
  EXPECT_EQ(Of(image), (Regions{{0x4010, {1}}, {0x4020, {2}}}));
  // Shifts add up: this one starts from 0x4010 and 0x4020, not from the addresses in the file.
  image.Shift(-0x4010, "a");
  EXPECT_EQ(Of(image), (Regions{{0, {1}}, {0x10, {2}}}));
  // The first region now stands at 0, so moving down by even one byte would wrap below zero.
  EXPECT_NE(Refusal([&] { image.Shift(-1, "a"); }).find("out of the address range"), std::string::npos);
}

}  // namespace
}  // namespace brevlink::image
