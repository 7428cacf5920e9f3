#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/failure_json.h"
#include "cli/progress_bar.h"
#include "link/device_diagnosis.h"
#include "link/failure.h"
#include "link/hex_dump.h"
#include "link/json.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"

namespace brevlink::cli {
namespace {

TEST(CliJson, OrderedMembersEscapesAndNumbers) {
  Json j = Json::MakeObject();
  j.Set("b", 1);
  j.Set("a", "q\"\\\n\t\x01");
  j.Set("n", Json());
  Json arr = Json::MakeArray();
  arr.Push(true);
  arr.Push(2.5);
  arr.Push(int64_t{-2147213311});
  j.Set("arr", arr);
  j.Set("b", false);  // replaced in place
  EXPECT_EQ(j.Dump(), R"({"b":false,"a":"q\"\\\n\t\u0001","n":null,"arr":[true,2.5,-2147213311]})");
}

TEST(CliJson, StringsAlwaysParseAsUtf8) {
  EXPECT_EQ(JsonQuote("Uart Error: Pile d 'écriture"), "\"Uart Error: Pile d 'écriture\"");
  // A stray byte, a truncated sequence, an overlong form and a surrogate.
  EXPECT_EQ(JsonQuote("a\xFF"
                      "b"),
            "\"a\\ufffdb\"");
  EXPECT_EQ(JsonQuote("\xC3"), "\"\\ufffd\"");
  EXPECT_EQ(JsonQuote("\xC0\xAF"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(JsonQuote("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
  EXPECT_EQ(Json(std::nan("")).Dump(), "null");
}

TEST(CliHexDump, AddressesPaddingAndText) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(0x3E + i));
  EXPECT_EQ(HexDump(bytes, 0x0FF8),
            "0FF8  3E 3F 40 41 42 43 44 45  46 47 48 49 4A 4B 4C 4D  |>?@ABCDEFGHIJKLM|\n"
            "1008  4E 4F                                             |NO|\n");
  EXPECT_EQ(HexDump({0x00, 0x7F}, 0x12345), "12345  00 7F                                             |..|\n");
  const uint8_t frame[] = {0xAA, 0x00, 0x01};
  EXPECT_EQ(HexBytes(frame, 3), "AA 00 01");
}

TEST(CliProgress, LineShowsPercentBytesRateAndTimeLeft) {
  EXPECT_EQ(FormatProgress("write", 50.0, 1000, 500.0),
            "write [############............]  50.0% 500/1000 bytes  500 B/s  0:01 left");
  EXPECT_EQ(FormatProgress("read", 100.0, 65536, 13107.0),
            "read  [########################] 100.0% 65536/65536 bytes  13107 B/s");
  // No rate yet; out-of-range values are clamped.
  EXPECT_EQ(FormatProgress("read", 0.0, 10, std::nullopt), "read  [........................]   0.0% 0/10 bytes");
  EXPECT_EQ(FormatProgress("read", 250.0, 10, std::nullopt), "read  [########################] 100.0% 10/10 bytes");
}

// A narrow terminal: parts go in order (time left, rate, bar, bytes), and the
// line never reaches the last column, where it would wrap.
TEST(CliProgress, LineFitsTheWidth) {
  struct Case {
    size_t width;
    const char* want;
  } cases[] = {
      {80, "write [############............]  50.0% 500/1000 bytes  500 B/s  0:01 left"},
      {70, "write [############............]  50.0% 500/1000 bytes  500 B/s"},
      {60, "write [############............]  50.0% 500/1000 bytes"},
      {50, "write  50.0% 500/1000 bytes"},
      {20, "write  50.0%"},
      {8, "write  "},
  };
  for (const auto& c : cases) {
    const std::string line = FormatProgress("write", 50.0, 1000, 500.0, c.width);
    EXPECT_EQ(line, c.want) << c.width;
    EXPECT_LT(line.size(), c.width);
  }
}

// The first values come as chunks are handed to the line: no rate until the
// samples span a second, then the rate over the last seconds.
TEST(CliProgress, RateIsGivenOnlyOverAnHonestWindow) {
  RateWindow w;
  w.Add(0, 0);
  w.Add(10, 2048);  // a burst into the kernel's buffer
  EXPECT_EQ(w.Rate(), std::nullopt);
  for (int64_t t = 100; t <= 5000; t += 100) w.Add(t, 2048 + t * 11);  // 11000 B/s on the line
  ASSERT_TRUE(w.Rate().has_value());
  EXPECT_NEAR(*w.Rate(), 11000.0, 1.0);
}

TEST(CliProgress, WidthFromColumnsWhenNoTerminal) {
  test::ScopedEnv env;
  env.Set("COLUMNS", "50");
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(TerminalWidth(fileno(f)), 50u);
  env.Set("COLUMNS", "x");
  EXPECT_EQ(TerminalWidth(fileno(f)), 80u);
  std::fclose(f);
  test::PtyPair pty;
  const int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const winsize ws{24, 37, 0, 0};
  ASSERT_EQ(::ioctl(fd, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(TerminalWidth(fd), 37u);
  ::close(fd);
}

TEST(CliProgress, SinkReceivesTheValuesByName) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ProgressBar bar(f, true, "write", 200);
    std::vector<Variant> a0{Variant(int32_t{0})};
    bar.sink()->Call(ProgressBar::kMethod, a0);
    std::vector<Variant> a1{Variant(100.0)};
    bar.sink()->Call(ProgressBar::kMethod, a1);
    EXPECT_EQ(bar.updates(), 2);
    EXPECT_DOUBLE_EQ(bar.last_percent(), 100.0);
  }
  std::rewind(f);
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string drawn(buf, n);
  EXPECT_NE(drawn.find("\rwrite [........................]   0.0% 0/200 bytes"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("100.0% 200/200 bytes"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.back(), '\n');
}

TEST(CliFailure, NumberInHexAndDecimalSourceMeaningAndHint) {
  Failure f;
  f.number = static_cast<int32_t>(0x80040001);
  f.source = "Protocole";
  EXPECT_EQ(FormatFailure(f),
            "error 0x80040001 (-2147221503) from Protocole: no complete answer within the time-out\n"
            "  hint: check the cable, the device number (--equipment) and the line rate (--baud)\n");
  f.number = 6;
  f.source = "ExtendProtocole";
  f.hint = "a given hint wins";
  EXPECT_EQ(FormatFailure(f),
            "error 0x6 (6) from ExtendProtocole: overflow: a value does not fit\n  hint: a given hint wins\n");
  const Json j = FailureJson(f);
  ASSERT_NE(j.Find("hex"), nullptr);
  EXPECT_EQ(j.Find("hex")->Dump(), "\"0x6\"");
  EXPECT_EQ(j.Find("number")->Dump(), "6");
}

TEST(CliFailure, DeviceDiagnosis) {
  EXPECT_NE(DiagnoseDevice("/dev/ttyNoSuchThing7", false).find("does not exist"), std::string::npos);
  const std::string file = testing::TempDir() + "/cli_plain_file";
  std::ofstream(file) << "x";
  EXPECT_NE(DiagnoseDevice(file, false).find("is not a serial device"), std::string::npos);
  std::filesystem::remove(file);
  // A character device that is no terminal is named as such, with no
  // internal port number.
  EXPECT_EQ(DiagnoseDevice("/dev/null", false), "/dev/null is not a serial device (not a terminal)");
  // A usable terminal: only the in-use finding gives a hint.
  test::PtyPair pty;
  EXPECT_EQ(DiagnoseDevice(pty.slave_path(), false), "");
  EXPECT_NE(DiagnoseDevice(pty.slave_path(), true).find("another program holds " + pty.slave_path()),
            std::string::npos);
  // A path from the environment with a line break is quoted, not printed raw.
  EXPECT_EQ(DiagnoseDevice("/dev/tty\nX", false).substr(0, 14), "'/dev/tty\\nX' ");
}

// A group is suggested only when joining it gives read and write access and
// it is not root; otherwise the hint says who owns the device and how a udev
// rule changes that.
TEST(CliFailure, PermissionHintSuggestsOnlyAGroupThatHelps) {
  struct Case {
    DeviceOwner owner;
    const char* want;  // in the hint
    const char* never;
  } cases[] = {
      {{"root", "dialout", 020660}, "sudo usermod -aG dialout \"$USER\"", "udev"},
      {{"root", "uucp", 020660}, "sudo usermod -aG uucp", "udev"},
      {{"root", "root", 020600}, "owned by root:root with mode 0600", "usermod"},
      {{"root", "root", 020660}, "owned by root:root with mode 0660", "usermod"},
      {{"root", "dialout", 020640}, "owned by root:dialout with mode 0640", "usermod"},
  };
  for (const auto& c : cases) {
    const std::string hint = PermissionHint("/dev/ttyUSB0", c.owner);
    EXPECT_NE(hint.find(c.want), std::string::npos) << hint;
    EXPECT_EQ(hint.find(c.never), std::string::npos) << hint;
    if (std::string(c.never) == "usermod") {
      EXPECT_NE(hint.find("/etc/udev/rules.d/"), std::string::npos) << hint;
    }
  }
}

TEST(CliFailure, ValuesShownQuotedWhenNotPlain) {
  EXPECT_EQ(Shown("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(Shown("/tmp/a b"), "'/tmp/a b'");
  EXPECT_EQ(Shown("x\ny\x01'"), "'x\\ny\\x01\\''");
  EXPECT_EQ(Shown(""), "''");
}

}  // namespace
}  // namespace brevlink::cli
