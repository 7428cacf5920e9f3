// The tool with image files and the commands around them, end to end against
// brevlink-sim: write of every format and of several regions, what is
// refused before anything is sent, standard input and output, partial reads
// kept and resumed, writes resumed with --skip, the acknowledged count of a
// stopped write, and compare, checksum, fill and batch.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "cli/crc32.h"
#include "cli/sha256.h"
#include "tests/support/cli_run.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/scoped_env.h"

namespace brevlink::cli {
namespace {

using namespace tool_test;
using test::ElfFile;
using test::HexFile;
using test::SRecord;

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

class CliImage : public testing::Test {
 protected:
  void SetUp() override { env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini")); }
  Ran Tool(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(BREVLINK_TOOL_PATH, args, dir_, input);
  }
  std::string Put(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
    return dir_.File(name);
  }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Put(name, std::string(bytes.begin(), bytes.end()));
  }
  // `n` bytes of location 1 from `address`, read with the tool.
  std::vector<uint8_t> Device(const SimProcess& sim, int64_t address, int64_t n) {
    const std::string out = dir_.File("device.bin");
    Ran r = Tool({"--device", sim.path(), "read", "--location", "1", "--address", std::to_string(address), "--length",
                  std::to_string(n), "--output", out});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = ReadFileText(out).value_or("");
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  TempDir dir_;
  test::ScopedEnv env_;
};

// Every format lands at its own addresses; the bytes between regions stay as
// the device had them (here a pattern preloaded into the simulator).
TEST_F(CliImage, WriteTakesEveryFormatAtItsAddressesAndLeavesTheGaps) {
  const std::vector<uint8_t> a = Random(300, 1), b = Random(40, 2);
  std::string srec = SRecord(0, 0, {'x'});
  for (size_t i = 0; i < a.size(); i += 32)
    srec += SRecord(1, static_cast<uint32_t>(0x200 + i), Slice(a, i, std::min<size_t>(32, a.size() - i)));
  srec += SRecord(2, 0x400, b) + SRecord(9, 0, {});
  const std::string hex = HexFile(0x200, a) + "";  // the end record closes the first file
  std::string two_hex = hex.substr(0, hex.rfind(':'));
  two_hex += HexFile(0x400, b);
  struct Case {
    std::string name;
    std::vector<uint8_t> content;
    std::vector<std::string> extra;
  } cases[] = {
      {"fw.hex", std::vector<uint8_t>(two_hex.begin(), two_hex.end()), {}},
      {"fw.s19", std::vector<uint8_t>(srec.begin(), srec.end()), {}},
      {"fw32.elf", ElfFile(false, false, {{1, 0x200, 0x8000200, a, 0x400}, {1, 0x400, 0x8000400, b, 0}}), {}},
      {"fw64.elf", ElfFile(true, true, {{1, 0x200, 0, a, 0}, {1, 0x400, 0, b, 0}}), {}},
      // --offset moves a file with its own addresses.
      {"low.hex",
       [&] {
         const std::string t = HexFile(0x100, a);
         return std::vector<uint8_t>(t.begin(), t.end());
       }(),
       {"--offset", "0x100"}},
  };
  const std::vector<uint8_t> pattern(0x600, 0x5A);
  const std::string preload = Put("pattern.bin", pattern);
  for (const Case& c : cases) {
    SimProcess sim({"--load", "1:0:" + preload});
    ASSERT_FALSE(sim.path().empty());
    std::vector<std::string> args = {
        "--device", sim.path(), "write", "--location", "1", "--verify", Put(c.name, c.content)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Ran r = Tool(args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    std::vector<uint8_t> want = pattern;
    std::copy(a.begin(), a.end(), want.begin() + 0x200);
    if (c.extra.empty()) std::copy(b.begin(), b.end(), want.begin() + 0x400);
    EXPECT_EQ(Device(sim, 0, 0x600), want) << c.name;
  }
}

// Several files in one run: one progress bar for the whole, each region read
// back, a result per region in text and JSON.
TEST_F(CliImage, SeveralRegionsInOneRunWithOneBarAndAResultEach) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::vector<uint8_t> boot = Random(1000, 3), app = Random(2000, 4);
  const std::string boot_hex = Put("boot.hex", HexFile(0, boot));
  const std::string app_bin = Put("app.bin", app);
  Ran r = Tool(
      {"--device", sim.path(), "--progress", "write", "--location", "1", "--verify", boot_hex, app_bin + "@0x4000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote 1000 bytes of " + boot_hex + " to location 1 from 0x0000 (ihex)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("wrote 2000 bytes of " + app_bin + " to location 1 from 0x4000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("3000/3000 bytes"), std::string::npos) << r.err;
  // The read-back of a verify has a bar of its own; the writing, one for all.
  for (size_t at = r.err.find("write ["); at != std::string::npos; at = r.err.find("write [", at + 1)) {
    const std::string bar = r.err.substr(at, r.err.find(" bytes", at) - at);
    EXPECT_EQ(bar.substr(bar.size() - 5), "/3000") << bar;
  }
  EXPECT_EQ(Device(sim, 0, 1000), boot);
  EXPECT_EQ(Device(sim, 0x4000, 2000), app);

  r = Tool({"--device", sim.path(), "--json", "write", "--location", "1", "--verify", app_bin + "@0x8000", boot_hex});
  ASSERT_EQ(r.status, 0) << r.err;
  const JValue j = ParseJsonOrFail(r.out);
  const auto& regions = Get<std::vector<JValue>>(j["regions"]);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(Get<std::string>(regions[0]["format"]), "ihex");  // in address order
  EXPECT_EQ(Get<double>(regions[1]["address"]), 0x8000);
  EXPECT_EQ(Get<double>(regions[1]["length"]), 2000);
  EXPECT_TRUE(Get<bool>(regions[1]["verified"]));
  EXPECT_EQ(Get<double>(j["written"]), 3000);
}

// Mistakes in the files or their addresses are usage errors, found before
// the first frame is sent.
TEST_F(CliImage, BadFilesAndAddressesAreRefusedBeforeAnythingIsSent) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::string hex = Put("fw.hex", HexFile(0x100, Random(64, 5)));
  std::string broken_text = HexFile(0x100, Random(64, 5));
  broken_text[broken_text.find('\n') - 1] ^= 1;  // the first record's checksum
  const std::string broken = Put("broken.hex", broken_text);
  const std::string raw = Put("raw.bin", Random(200, 6));
  const std::string big = Put("big.bin", Random(70000, 7));
  const std::string elf = Put("cut.elf", [] {
    auto f = ElfFile(false, false, {{1, 0, 0, Random(64, 8), 0}});
    f.resize(f.size() - 10);
    return f;
  }());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{hex, raw + "@0x120"}, "fw.hex and " + raw + " overlap from 0x0120 to 0x013F: nothing was sent"},
      {{"--address", "0", hex}, "--address is for a raw binary file"},
      {{hex + "@0x10"}, "fw.hex is an Intel HEX file with addresses of its own: @A does not apply"},
      {{raw}, "raw.bin is a raw binary: give its address with --address A"},
      {{broken}, "broken.hex, line 1: bad checksum"},
      {{elf}, "cut.elf, segment 0: its bytes lie past the end of the file"},
      {{"--address", "0", big}, "70000 bytes from 0x0000 do not fit below --max-address 0xFFFF (room for 65536"},
      {{"--offset", "0xFF00", hex}, "64 bytes from 0x10000 do not fit below --max-address"},
      {{"--skip", "65", hex}, "--skip 65 leaves out more than the image's 64 bytes"},
      {{"-", "-"}, "standard input (-) can be given once"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--device", sim.path(), "--trace", "write", "--location", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Tool(args);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("] >"), std::string::npos) << "a frame was sent\n" << r.err;
  }
}

TEST_F(CliImage, DashIsStandardInputAndOutput) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::vector<uint8_t> data = Random(700, 9);
  const std::string bin = Put("in.bin", data);
  Ran r = Tool({"--device", sim.path(), "write", "--location", "1", "--address", "0x300", "-"}, bin);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote 700 bytes of standard input"), std::string::npos) << r.out;
  // A HEX file through standard input carries its own addresses.
  const std::string hex = Put("in.hex", HexFile(0x1000, data));
  r = Tool({"--device", sim.path(), "write", "--location", "1", "-"}, hex);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool(
      {"--device", sim.path(), "read", "--location", "1", "--address", "0x300", "--length", "700", "--output", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(data.begin(), data.end()));
  EXPECT_EQ(Device(sim, 0x1000, 700), data);
  r = Tool({"--device", sim.path(), "--json", "read", "--location", "1", "--address", "0", "--length", "1", "--output",
            "-"});
  EXPECT_EQ(r.status, 2) << r.err;
}

// A read that fails keeps what came in FILE.part, says so and how to go on;
// --resume FILE.part reads the rest and leaves FILE whole.
TEST_F(CliImage, FailedReadKeepsThePartAndResumeFinishesIt) {
  const std::vector<uint8_t> data = Random(4000, 10);
  const std::string src = Put("src.bin", data);
  const std::string out = dir_.File("dump.bin");
  {
    SimProcess failing({"--load", "1:0:" + src, "--tx-silent-after", "8"});
    ASSERT_FALSE(failing.path().empty());
    Ran r = Tool(
        {"--device", failing.path(), "read", "--location", "1", "--address", "0", "--length", "4000", "--output", out});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(ReadFileText(out).has_value());
    const std::string part = ReadFileText(out + ".part").value_or("");
    ASSERT_GT(part.size(), 0u) << r.err;
    ASSERT_LT(part.size(), 4000u);
    EXPECT_EQ(part, std::string(data.begin(), data.begin() + static_cast<long>(part.size())));
    EXPECT_NE(r.err.find("the " + std::to_string(part.size()) + " bytes read are kept in " + out + ".part"),
              std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("go on with: brevlink --device " + failing.path() +
                   " read --location 1 --address 0 --length 4000 --output " + out + " --resume " + out + ".part\n"),
        std::string::npos)
        << r.err;
  }
  SimProcess sim({"--load", "1:0:" + src});
  ASSERT_FALSE(sim.path().empty());
  Ran r = Tool({"--device", sim.path(), "--json", "read", "--location", "1", "--address", "0", "--length", "4000",
                "--resume", out + ".part"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(out), std::string(data.begin(), data.end()));
  EXPECT_FALSE(ReadFileText(out + ".part").has_value());
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_GT(Get<double>(j["resumed_from"]), 0);
  EXPECT_EQ(Get<double>(j["length"]), 4000);
}

// A write that fails names the command that goes on; --skip N leaves out the
// first N bytes of the image and writes exactly the rest.
TEST_F(CliImage, FailedWriteNamesTheSkipThatGoesOn) {
  const std::vector<uint8_t> data = Random(3000, 11);
  const std::string hex = Put("fw.hex", HexFile(0x100, data));
  // Checked at once or late, the device falls silent part way: the skip
  // named is of bytes on the device (its state at exit, from --dump), and
  // what it acknowledged is counted to the chunk.
  for (const bool late : {false, true}) {
    const std::string dump = dir_.File("dump.txt");
    std::string err;
    {
      SimProcess failing({"--tx-silent-after", "6", "--dump", dump});
      ASSERT_FALSE(failing.path().empty());
      std::vector<std::string> args = {"--device", failing.path(), "write", "--location", "1", hex};
      if (!late) args.insert(args.begin() + 2, "--no-late");
      Ran r = Tool(args);
      ASSERT_EQ(r.status, 1) << r.err;
      err = r.err;
      const std::string command = "go on with: brevlink --device " + failing.path() + (late ? "" : " --no-late") +
                                  " write --location 1 " + hex + " --skip ";
      ASSERT_NE(err.find(command), std::string::npos) << err;
    }
    const std::string marker = " --skip ";
    const int64_t skip = std::stoll(err.substr(err.rfind(marker) + marker.size()));
    const std::string what = hex + ": ";
    const int64_t acknowledged = std::stoll(err.substr(err.find(what) + what.size()));
    EXPECT_NE(err.find(" of its 3000 bytes from 0x0100 acknowledged by the device"), std::string::npos) << err;
    EXPECT_LE(skip, acknowledged) << err;
    EXPECT_GT(acknowledged, 0) << err;
    EXPECT_LT(acknowledged, 3000) << err;
    EXPECT_EQ(acknowledged % 256, 0) << err;
    if (late) {
      EXPECT_NE(err.find(" surely in place"), std::string::npos) << err;
    }
    // Every byte before the skip, and every acknowledged one, is on the device.
    std::istringstream lines(ReadFileText(dump).value_or(""));
    std::string device;
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("location 1 ", 0) == 0) device = l.substr(11);
    ASSERT_GE(device.size(), 2u * (0x100 + 3000)) << "no dump of location 1";
    std::vector<uint8_t> held;
    for (int64_t i = 0; i < acknowledged; ++i)
      held.push_back(static_cast<uint8_t>(std::stoi(device.substr(2 * (0x100 + i), 2), nullptr, 16)));
    EXPECT_EQ(held, Slice(data, 0, static_cast<size_t>(acknowledged))) << err;
  }
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  Ran r = Tool({"--device", sim.path(), "write", "--location", "1", "--skip", "1000", hex});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> want(1000, 0);
  want.insert(want.end(), data.begin() + 1000, data.end());
  EXPECT_EQ(Device(sim, 0x100, 3000), want);
}

// Ctrl-C during a write checked late: the count is of chunks whose
// acknowledgements were checked, not of whole pieces, and those bytes are on
// the device.
TEST_F(CliImage, StoppedWriteCountsAcknowledgedChunks) {
  SimProcess sim({"--baud", "9600"});
  ASSERT_FALSE(sim.path().empty());
  const std::vector<uint8_t> data = Random(8192, 12);
  const std::string in = Put("in.bin", data);
  LiveTool tool(
      {"--device", sim.path(), "--baud", "9600", "--progress", "write", "--location", "1", "--address", "0", in});
  ASSERT_TRUE(tool.ReadUntil(true, "1280/8192 bytes")) << tool.err();
  EXPECT_EQ(tool.Stop(SIGINT), 130) << tool.err();
  const std::string marker = "interrupted: ";
  const size_t at = tool.err().find(marker);
  ASSERT_NE(at, std::string::npos) << tool.err();
  const int64_t acknowledged = std::stoll(tool.err().substr(at + marker.size()));
  EXPECT_GE(acknowledged, 768) << tool.err();
  EXPECT_LT(acknowledged, 8192);
  EXPECT_EQ(acknowledged % 256, 0);
  EXPECT_NE(tool.err().find(" of 8192 bytes acknowledged by the device"), std::string::npos) << tool.err();
  Ran r = Tool({"--device", sim.path(), "--baud", "9600", "read", "--location", "1", "--address", "0", "--length",
                std::to_string(acknowledged), "--output", dir_.File("back.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileText(dir_.File("back.bin")), std::string(data.begin(), data.begin() + acknowledged));
}

TEST_F(CliImage, CompareSaysEqualOrTheDifferingRanges) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  std::vector<uint8_t> data = Random(1000, 13);
  const std::string hex = Put("fw.hex", HexFile(0x200, data));
  ASSERT_EQ(Tool({"--device", sim.path(), "write", "--location", "1", hex}).status, 0);
  Ran r = Tool({"--device", sim.path(), "compare", "--location", "1", hex});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("equal: the 1000 bytes of 1 region match location 1"), std::string::npos) << r.out;

  // Two runs of changed bytes in the file: the device is left as it was.
  for (size_t i : {10, 11, 12, 500}) data[i] ^= 0xFF;
  const std::string changed = Put("changed.bin", data);
  r = Tool({"--device", sim.path(), "compare", "--location", "1", "--address", "0x200", changed});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("differ: 0x020A to 0x020C (3 bytes, " + changed + ")\ndiffer: 0x03F4 to 0x03F4 (1 bytes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("4 of 1000 bytes differ, in 2 ranges, the first at 0x020A"), std::string::npos) << r.err;
  r = Tool({"--device", sim.path(), "--json", "compare", "--location", "1", "--address", "0x200", changed});
  EXPECT_EQ(r.status, 3);
  const JValue j = ParseJsonOrFail(r.out);
  EXPECT_FALSE(Get<bool>(j["equal"]));
  const auto& ranges = Get<std::vector<JValue>>(j["differences"]);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(Get<double>(ranges[0]["from"]), 0x20A);
  EXPECT_EQ(Get<double>(ranges[0]["to"]), 0x20C);
  EXPECT_EQ(Get<std::string>(j["error"]["kind"]), "mismatch");
  EXPECT_EQ(Tool({"--device", sim.path(), "compare", "--location", "1", hex}).status, 0);
}

TEST(Digests, KnownVectors) {
  auto sha = [](const std::string& s) { return Sha256::Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, the padding in the second.
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in pieces that do not fall on block edges.
  const std::string million(1000000, 'a');
  Sha256 h;
  for (size_t i = 0; i < million.size(); i += 999)
    h.Update(reinterpret_cast<const uint8_t*>(million.data()) + i, std::min<size_t>(999, million.size() - i));
  const auto d = h.Finish();
  EXPECT_EQ(d[0], 0xcd);
  EXPECT_EQ(d[31], 0xd0);
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// checksum prints what sha256sum prints for the same bytes; fill sets a
// range to one value.
TEST_F(CliImage, ChecksumMatchesTheFilesAndFillSetsTheRange) {
  SimProcess sim;
  ASSERT_FALSE(sim.path().empty());
  const std::vector<uint8_t> data = Random(1500, 14);
  const std::string bin = Put("fw.bin", data);
  ASSERT_EQ(Tool({"--device", sim.path(), "write", "--location", "1", "--address", "0x100", bin}).status, 0);
  Ran r = Tool({"--device", sim.path(), "checksum", "--location", "1", "--address", "0x100", "--length", "1500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Ran sum = RunProgram("/usr/bin/sha256sum", {bin}, dir_);
  ASSERT_EQ(sum.status, 0);
  EXPECT_EQ(r.out.substr(0, 66), sum.out.substr(0, 66));  // the digest and the two spaces
  EXPECT_EQ(r.out.substr(66), "location 1, 0x0100 to 0x06DB\n");
  r = Tool({"--device", sim.path(), "--json", "checksum", "--crc32", "--location", "1", "--address", "0x100",
            "--length", "1500"});
  ASSERT_EQ(r.status, 0) << r.err;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(data.data(), data.size()));
  EXPECT_EQ(Get<std::string>(ParseJsonOrFail(r.out)["digest"]), crc);

  r = Tool({"--device", sim.path(), "fill", "--location", "1", "--address", "0x200", "--length", "300", "--value",
            "0xA5", "--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("filled 300 bytes of location 1 from 0x0200 with 0xA5"), std::string::npos) << r.out;
  std::vector<uint8_t> want = Slice(data, 0, 1500);
  std::fill(want.begin() + 0x100, want.begin() + 0x100 + 300, 0xA5);
  EXPECT_EQ(Device(sim, 0x100, 1500), want);
}

// batch: the commands share one link (with --sim, one simulated device, so a
// write is there for the compare), JSON lines, the first failure stops it
// with its status, and a bad line stops it before the port is opened.
TEST_F(CliImage, BatchRunsEveryLineOverOneLink) {
  const std::string hex = Put("fw.hex", HexFile(0x100, Random(600, 15)));
  const std::string script =
      Put("cmds.txt", "# flash and check\nwrite --location 1 " + hex + "\n\ncompare --location 1 '" + hex +
                          "'\nchecksum --location 1 --address 0x100 --length 600\n");
  Ran r = Tool({"--sim", "batch", script});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("equal: the 600 bytes"), std::string::npos) << r.out;
  r = Tool({"--sim", "--json", "batch"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<JValue> objects;
  for (std::string l; std::getline(lines, l);) objects.push_back(ParseJsonOrFail(l));
  ASSERT_EQ(objects.size(), 4u) << r.out;
  EXPECT_TRUE(Get<bool>(objects[1]["equal"]));
  EXPECT_EQ(Get<std::string>(objects[2]["algorithm"]), "sha256");
  EXPECT_EQ(Get<double>(objects[3]["commands"]), 3);

  // The compare fails on a fresh device: the checksum after it is not run.
  const std::string failing =
      Put("fail.txt", "compare --location 1 " + hex + "\nchecksum --location 1 --address 0 --length 1\n");
  r = Tool({"--sim", "batch", failing});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("fail.txt, line 1: 'compare' ended with exit status 3; the batch stops there"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("location 1, 0x0000"), std::string::npos) << r.out;

  for (const std::string& bad : {std::string("status\n--port 3 status\n"), std::string("status\nbatch x\n"),
                                 std::string("status\nread --location 1 'open\n")}) {
    const std::string path = Put("bad.txt", bad);
    r = Tool({"--sim", "--trace", "batch", path});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("bad.txt, line 2: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("] >"), std::string::npos) << "a frame was sent\n" << r.err;
  }
}

}  // namespace
}  // namespace brevlink::cli
