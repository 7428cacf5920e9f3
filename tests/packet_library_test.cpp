/*
 * Checks the packet library from the CRC up to whole frames, against fixed bytes and an optional
 * file of reference vectors. Internal packets are built first, then wrapped with start byte,
 * equipement number, data count, CRC and end byte. The CRC setting belongs to the library object
 * and is used both to build and to verify, so a frame verifies only under the setting it was made
 * with. Sizes and numbers that the wire format cannot hold must raise an error and not be cut down
 * silently.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "protocol/crc16.h"
#include "protocol/packet_library.h"
#include "protocol/wire_format.h"
#include "tests/support/error_of.h"
#include "tests/support/hex.h"

namespace brevlink {
namespace {

using test::FromHex;
using test::ToHex;

using test::ErrorOf;

// 0x4B37 and 0xBB3D are the published check values of CRC-16/MODBUS (register starts at 0xFFFF)
// and CRC-16/ARC (starts at 0) for these nine digits. They share one polynomial, so the start
// value alone makes the difference.
TEST(Crc16, CatalogueCheckValues) {
  const TB s = TB::FromText("123456789");
  EXPECT_EQ(Crc16(CrcInitial(65535), s.data(), s.size()), 0x4B37);
  EXPECT_EQ(Crc16(CrcInitial(0), s.data(), s.size()), 0xBB3D);
  EXPECT_EQ(Crc16(CrcInitial(kDefaultCrcSetting), s.data(), s.size()), 0x03FA);
  EXPECT_EQ(CrcInitial(kDefaultCrcSetting), 0xA010);
}

// The CRC folds in two bytes at a time; every length, even and odd, and any
// register must give what the polynomial gives one bit at a time.
TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLength) {
  // The plain definition: the low bit leaves first, and 0xA001 is the polynomial with its bits
  // reversed to suit that order.
  auto bitwise = [](uint16_t r, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      r ^= p[i];
      for (int b = 0; b < 8; ++b) r = static_cast<uint16_t>((r & 1) ? (r >> 1) ^ 0xA001 : r >> 1);
    }
    return r;
  };
  std::vector<uint8_t> bytes(300);
  // A fixed seed gives the same bytes on each run; unsigned overflow simply wraps, and the shift
  // picks bits 16 to 23, which vary better than the lowest ones.
  uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  // Length 0 is included, where the register must come back unchanged.
  for (const uint16_t initial : {uint16_t{0}, uint16_t{0xA010}, uint16_t{0xFFFF}, uint16_t{0x1234}})
    for (size_t n = 0; n <= bytes.size(); ++n)
      ASSERT_EQ(Crc16(initial, bytes.data(), n), bitwise(initial, bytes.data(), n))
          << "length " << n << ", register " << initial;
}

TEST(PacketLibrary, ControlByteTakesBit7FromTheFirstValue) {
  // The eight values go from bit 7 down to bit 0, and a nonzero value sets one bit whatever its
  // size: 255 in sixth place adds just 0x04 to 0x18, giving 0x1C.
  ZrpPacketLibrary lib;
  EXPECT_EQ(lib.CreateCommandPacket(0, 1, 0, 0, 0, 0, 0, 1), 0x41);
  EXPECT_EQ(lib.CreateCommandPacket(0, 0, 0, 0, 1, 0, 0, 1), 0x09);
  EXPECT_EQ(lib.CreateCommandPacket(0, 0, 0, 1, 1, 255, 0, 0), 0x1C);
  EXPECT_EQ(lib.CreateCommandPacket(255, 7, 1, 2, 3, 4, 5, 6), 0xFF);
}

// Frames of three commands, byte by byte.
TEST(PacketLibrary, FramesOfThreeCommands) {
  ZrpPacketLibrary lib;
  lib.SetCRC(kDefaultCrcSetting);
  // In the first frame aa is the start, 00 the equipement and 04 the data count, then come six
  // internal bytes, four data bytes, two CRC bytes and the end byte 55. The count is that of the
  // data: the second frame asks for 254 bytes (fe) yet has a count of 01.
  struct Case {
    TB internal;
    TB data;
    int16_t equipement;
    const char* frame;
  } cases[] = {
      // WWrite(validation 1, Location 1, Address 0x1000, Step 1, 01 02 03 04)
      {lib.CreateInternalPacketIntoTB(0x81, 1, 0x1000, 1, 4).ToTB(), TB{1, 2, 3, 4}, 0,
       "aa000481010010010401020304cdaf55"},
      // Read 254 bytes of location 3 from 0x2000
      {lib.CreateInternalPacketIntoTB(0x40, 3, 0x2000, 1, 254).ToTB(), TB{1}, 0, "aa00014003002001fe019c2355"},
      // ReadAutoError
      {lib.CreateInternalPacketIntoTB(0x41, 0, 0, 0, 3).ToTB(), TB{1}, 0, "aa000141000000000301964055"},
  };
  for (auto& c : cases) {
    TB frame = lib.CreatePacket(c.internal, c.data, c.equipement).ToTB();
    EXPECT_EQ(ToHex(frame), c.frame);
    EXPECT_EQ(lib.VerifyCRC(frame), wire::kFrameValid);
  }
}

TEST(PacketLibrary, MatchesTheReferenceVectors) {
  std::ifstream in(BREVLINK_VECTORS);
  if (!in) GTEST_SKIP() << "no reference vectors at " << BREVLINK_VECTORS;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string json = ss.str();
  // Each frame entry carries "internal", "data" and "frame" hex strings and an
  // "equipement"; read them without a JSON library.
  auto field = [&](size_t from, const std::string& key, size_t* at) {
    // Finds the next `key` from `from` on and returns the quoted string after its colon, moving
    // `*at` to the closing quote. A missing key gives an empty string and leaves `*at` alone.
    // Escaped quotes are not understood, which does not matter for hex text.
    const size_t k = json.find("\"" + key + "\"", from);
    if (k == std::string::npos) return std::string();
    const size_t q1 = json.find('"', json.find(':', k) + 1);
    const size_t q2 = json.find('"', q1 + 1);
    *at = q2;
    return json.substr(q1 + 1, q2 - q1 - 1);
  };
  ZrpPacketLibrary lib;
  lib.SetCRC(kDefaultCrcSetting);
  int checked = 0;
  // Ends only through the break. Without a "frames" key `pos` is npos, the next search fails at
  // once, and the check on `checked` below reports it.
  for (size_t pos = json.find("\"frames\"");;) {
    size_t at = 0;
    const size_t e = json.find("\"equipement\"", pos);
    const size_t answers = json.find("\"answers\"");
    // Entries under "answers" may use the same key, so the scan stops once it passes that point.
    if (e == std::string::npos || (answers != std::string::npos && e > answers)) break;
    const int eq = std::stoi(json.substr(json.find(':', e) + 1));
    TB internal = FromHex(field(e, "internal", &at));
    // Each search starts where the last value ended, so an entry must list internal, data and
    // frame in this order after its equipement.
    TB data = FromHex(field(at, "data", &at));
    const std::string frame = field(at, "frame", &at);
    // Ten bytes mean the copy form, which already contains its data, so the separate data field is
    // not used for it.
    TB built = internal.size() == 10 ? lib.CreatePacketCopy(internal, static_cast<int16_t>(eq)).ToTB()
                                     : lib.CreatePacket(internal, data, static_cast<int16_t>(eq)).ToTB();
    EXPECT_EQ(ToHex(built), frame) << "internal " << ToHex(internal);
    ++checked;
    pos = at;
  }
  EXPECT_GT(checked, 0);
}

TEST(PacketLibrary, VerifyCrcNamesEachDefect) {
  ZrpPacketLibrary lib;
  // Two digits make one byte: cutting at 18 and resuming at 20 replaces byte 9, the first data
  // byte. Start and length stay right, so only the CRC can fail and the result is 4.
  const std::string good = "aa000481010010010401020304cdaf55";
  struct Case {
    std::string hex;
    uint8_t expected;
  } cases[] = {
      {good, 1},
      {"ab" + good.substr(2), 2},
      {"", 2},
      {good.substr(0, good.size() - 2), 3},
      {good + "00", 3},
      {good.substr(0, 18) + "ff" + good.substr(20), 4},
      {good.substr(0, good.size() - 2) + "56", 5},
  };
  for (auto& c : cases) {
    TB tb = c.hex.empty() ? TB(std::vector<uint8_t>{}) : FromHex(c.hex);
    EXPECT_EQ(lib.VerifyCRC(tb), c.expected) << c.hex;
  }
  EXPECT_NE(wire::kFrameIncomplete, 1);
}

TEST(PacketLibrary, CrcSettingChangesTheFrame) {
  ZrpPacketLibrary lib;
  TB internal = lib.CreateInternalPacketIntoTB(0x41, 0, 0, 0, 3).ToTB();
  TB data{1};
  // Both frames have the same content and differ only in their CRC bytes.
  lib.SetCRC(0);
  TB a = lib.CreatePacket(internal, data, 0).ToTB();
  lib.SetCRC(kDefaultCrcSetting);
  TB b = lib.CreatePacket(internal, data, 0).ToTB();
  EXPECT_NE(a, b);
  EXPECT_EQ(lib.VerifyCRC(b), 1);
  EXPECT_EQ(lib.VerifyCRC(a), 4);  // checked with the setting now in force
}

TEST(PacketLibrary, RefusesWhatTheWireCannotCarry) {
  ZrpPacketLibrary lib;
  TB internal = lib.CreateInternalPacketIntoTB(0x80, 1, 0, 1, 0).ToTB();
  TB empty(std::vector<uint8_t>{});
  TB unallocated;
  TB big = TB::Zeros(257);
  TB max = TB::Zeros(256);
  TB five = TB::Zeros(5);
  TB one{1};
  EXPECT_EQ(ErrorOf([&] { lib.CreatePacket(internal, empty, 0); }), kErrSubscript);
  EXPECT_EQ(ErrorOf([&] { lib.CreatePacket(internal, unallocated, 0); }), kErrSubscript);
  EXPECT_EQ(ErrorOf([&] { lib.CreatePacket(internal, big, 0); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([&] { lib.CreatePacket(five, one, 0); }), kErrInvalidCall);
  EXPECT_EQ(ErrorOf([&] { lib.CreatePacketCopy(internal, 0); }), kErrInvalidCall);
  TB frame = lib.CreatePacket(internal, max, 0).ToTB();
  // 3 bytes in front, 6 internal, 256 data, 2 CRC and 1 end byte make 268.
  EXPECT_EQ(frame.size(), 268u);
  EXPECT_EQ(frame[2], 0);  // 256 travels as 0
  // The nearest values outside the accepted addresses, which run from -32768 to 65535 so that
  // signed and unsigned 16-bit forms both pass.
  for (int32_t bad : {-32769, 65536}) {
    EXPECT_EQ(ErrorOf([&] { lib.CreateInternalPacketIntoTB(0x80, 1, bad, 1, 1); }), kErrOverflow) << bad;
    EXPECT_EQ(ErrorOf([&] { lib.CreateInternalPacketCopyIntoTB(0xC1, 1, bad, 1, 1, 2, 0); }), kErrOverflow);
    EXPECT_EQ(ErrorOf([&] { lib.CreateInternalPacketCopyIntoTB(0xC1, 1, 0, 1, 1, 2, bad); }), kErrOverflow);
  }
  // A length has no signed form, so -1 is refused here although it would pass as an address.
  for (int32_t bad : {-1, 65536})
    EXPECT_EQ(ErrorOf([&] { lib.CreateInternalPacketCopyIntoTB(0xC1, 1, 0, 1, bad, 2, 0); }), kErrOverflow);
  // -23131 (ResetCPU) is inside the range: low 16 bits A5A5.
  EXPECT_EQ(ToHex(lib.CreateInternalPacketIntoTB(0x1C, 0xA5, -23131, 0xA5, 0xA5).ToTB()), "1ca5a5a5a5a5");
}

TEST(PacketLibrary, CopyFrameCarriesTheLastFourBytesAsData) {
  ZrpPacketLibrary lib;
  // Ten bytes, split as six plus four: the length 0x0100 straddles the border, its low byte 00
  // ending the first part and its high byte 01 starting the second.
  TB internal = lib.CreateInternalPacketCopyIntoTB(0xC1, 1, 0x1234, 1, 0x0100, 2, 0x5678).ToTB();
  EXPECT_EQ(ToHex(internal), "c1013412010001027856");
  TB frame = lib.CreatePacketCopy(internal, 7).ToTB();
  ASSERT_EQ(frame.size(), 16u);
  // 26 digits are 13 bytes, everything before the two CRC bytes and the end byte. The third byte
  // is 04, the count of the four bytes treated as data.
  EXPECT_EQ(ToHex(frame).substr(0, 26), "aa0704c1013412010001027856");
  EXPECT_EQ(lib.VerifyCRC(frame), 1);
}

}  // namespace
}  // namespace brevlink
