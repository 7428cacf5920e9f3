#include <gtest/gtest.h>

#include "cli/arguments.h"
#include "cli/numbers.h"
#include "cli/usage_error.h"

namespace brevlink::cli {
namespace {

TEST(CliNumbers, DecimalAndHexAndWhatIsRefused) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"0x1000", 4096},
      {"0XfF", 255},
      {"-5", -5},
      {"+7", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"0x-1", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0b101", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.want) << "'" << c.text << "'";
}

TEST(CliNumbers, RangeErrorsNameTheOptionAndTheRange) {
  EXPECT_EQ(ParseNumberArg("--address", "0xFFFF", 0, 0xFFFF), 0xFFFF);
  try {
    ParseNumberArg("--address", "0x10000", 0, 0xFFFF);
    FAIL() << "no usage error";
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "--address: 0x10000 is out of range 0 to 65535 (0xffff)");
  }
  EXPECT_THROW(ParseNumberArg("--length", "ten", 1, 10), UsageError);
  EXPECT_THROW(ParseNumberArg("--length", "0", 1, 10), UsageError);
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

TEST(CliArguments, GlobalOptionsBeforeAndAfterTheCommand) {
  CommandLine l = ParseCommandLine(
      Split("--port 3 --baud=0x2580 read --location 1 --address 0x100 --length 16 --json --no-late --equipment 7"));
  EXPECT_EQ(l.command, "read");
  EXPECT_EQ(l.global.port, 3);
  EXPECT_EQ(l.global.baud, 9600);
  EXPECT_EQ(l.global.equipment, 7);
  EXPECT_TRUE(l.global.json);
  EXPECT_FALSE(l.global.late);
  EXPECT_FALSE(l.global.trace);
  EXPECT_EQ(l.args.Value("location"), "1");
  EXPECT_EQ(l.args.Value("address"), "0x100");
  EXPECT_EQ(l.args.Value("length"), "16");
  EXPECT_FALSE(l.args.Has("output"));
}

TEST(CliArguments, OperandsFlagsAndDefaults) {
  CommandLine l = ParseCommandLine(Split("--device /dev/ttyUSB0 write --verify --location 2 --address 0 image.bin"));
  EXPECT_EQ(l.global.device, "/dev/ttyUSB0");
  EXPECT_EQ(l.global.baud, 115200);
  EXPECT_TRUE(l.global.late);
  EXPECT_TRUE(l.args.Has("verify"));
  ASSERT_EQ(l.args.operands().size(), 1u);
  EXPECT_EQ(l.args.operands()[0], "image.bin");

  // A negative-looking operand is an operand, not an option.
  EXPECT_EQ(ParseCommandLine(Split("suspend -1")).args.operands().at(0), "-1");
  EXPECT_EQ(ParseCommandLine(Split("write --location 1 --address 0 -- --odd-name")).args.operands().at(0),
            "--odd-name");
}

// Each mistake points at the help that explains it: a global option's at
// 'brevlink --help', a command's option or operand at the command's own.
TEST(CliArguments, MalformedLinesAreUsageErrorsWithTheRightHelp) {
  using H = UsageError::Help;
  struct Case {
    const char* line;
    H help;
  } cases[] = {
      {"frobnicate", H::kGlobal},                            // unknown command
      {"", H::kGlobal},                                      // no command at all
      {"status --bogus", H::kCommand},                       // unknown option
      {"--bogus status", H::kGlobal},                        // unknown global option
      {"read --location", H::kCommand},                      // missing value
      {"status --json=yes", H::kGlobal},                     // a flag with a value
      {"--port 1 --sim status", H::kGlobal},                 // two links
      {"--device /dev/x --port 2 status", H::kGlobal},       // two links
      {"write --location 1 --address 0", H::kCommand},       // missing FILE
      {"batch a b", H::kCommand},                            // one FILE too many
      {"suspend", H::kCommand},                              // missing MS
      {"status extra", H::kCommand},                         // operand where none is taken
      {"--port 0 status", H::kGlobal},                       // port out of range
      {"--port 3x status", H::kGlobal},                      // not a number
      {"--port /dev/x --device /dev/y status", H::kGlobal},  // two links, one of them by --port
      {"-x status", H::kGlobal},                             // no such short option
      {"-q1 status", H::kGlobal},                            // a short flag with a value
      {"--wait -1 status", H::kGlobal},                      // out of range
      {"--before dtr=2 status", H::kGlobal},                 // a line is 0 or 1
      {"--after dtr=1,blink=3 status", H::kGlobal},          // no such step
      {"help frobnicate", H::kGlobal},                       // help for an unknown command
      {"status --baud 0", H::kGlobal},                       // a global option after the command
      {"--equipment 256 status", H::kGlobal},                // out of range
      {"--device= status", H::kGlobal},                      // empty path
      {"info --scan", H::kCommand},                          // another command's option
      {"read --length 4 --length 8", H::kCommand},           // given twice: which one would win?
      {"--json status --json", H::kGlobal},                  // a flag twice
      {"--port 1 status --port=2", H::kGlobal},
  };
  for (const auto& c : cases) {
    try {
      ParseCommandLine(Split(c.line));
      ADD_FAILURE() << "no usage error: " << c.line;
    } catch (const UsageError& e) {
      EXPECT_EQ(e.help, c.help) << c.line << ": " << e.what();
    }
  }
  try {
    ParseCommandLine(Split("read --length 4 --length 8"));
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "--length is given twice ('4' and '8'): give it once");
  }
}

TEST(CliArguments, HelpWithoutOrWithACommand) {
  EXPECT_TRUE(ParseCommandLine(Split("--help")).help);
  CommandLine l = ParseCommandLine(Split("read --help"));
  EXPECT_TRUE(l.help);
  EXPECT_EQ(l.command, "read");
  // --help wins over a missing operand.
  EXPECT_TRUE(ParseCommandLine(Split("write --help")).help);
  EXPECT_NE(CommandUsage(*FindCommand("write")).find("--max-address M"), std::string::npos);
  for (const auto& spec : CommandSpecs()) EXPECT_NE(UsageText().find("  " + spec.name), std::string::npos);

  // 'brevlink help COMMAND' is 'brevlink COMMAND --help'; 'help' alone, --help.
  l = ParseCommandLine(Split("help write"));
  EXPECT_TRUE(l.help);
  EXPECT_EQ(l.command, "write");
  l = ParseCommandLine(Split("help"));
  EXPECT_TRUE(l.help);
  EXPECT_EQ(l.command, "");
  // The usage says which options a command cannot do without.
  const std::string read = CommandUsage(*FindCommand("read"));
  EXPECT_NE(read.find("--length N            number of bytes (required)"), std::string::npos) << read;
  EXPECT_EQ(read.find("--output FILE         write the bytes to FILE instead of a hex dump (required)"),
            std::string::npos);
}

// --port takes what other serial tools take: a number, COM<n>, a device path
// or a URL; the short options stand for their long ones.
TEST(CliArguments, PortFormsAndShortOptions) {
  struct Case {
    const char* line;
    std::optional<int64_t> port;
    std::optional<std::string> device;
  } cases[] = {
      {"--port 3 status", 3, std::nullopt},
      {"--port 0x10 status", 16, std::nullopt},
      {"--port COM7 status", 7, std::nullopt},
      {"--port com12 status", 12, std::nullopt},
      {"--port /dev/ttyUSB0 status", std::nullopt, "/dev/ttyUSB0"},
      {"--port rfc2217://bench-3:4001 status", std::nullopt, "rfc2217://bench-3:4001"},
      {"--port=./tty status", std::nullopt, "./tty"},
      {"-p 5 status", 5, std::nullopt},
      {"-p/dev/pts/4 status", std::nullopt, "/dev/pts/4"},
      {"status -p COM2", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    const CommandLine l = ParseCommandLine(Split(c.line));
    EXPECT_EQ(l.global.port, c.port) << c.line;
    EXPECT_EQ(l.global.device, c.device) << c.line;
  }
  const CommandLine l = ParseCommandLine(Split("-b 9600 -e 3 -q -v write -p 1 --location 1 --address 0 f.bin"));
  EXPECT_EQ(l.global.baud, 9600);
  EXPECT_EQ(l.global.equipment, 3);
  EXPECT_TRUE(l.global.quiet);
  EXPECT_TRUE(l.global.trace);
  EXPECT_EQ(l.global.port, 1);
  EXPECT_TRUE(ParseCommandLine(Split("-V")).version);
  EXPECT_TRUE(ParseCommandLine(Split("status -h")).help);
  // A short and a long form of one option are one option given twice.
  EXPECT_THROW(ParseCommandLine(Split("-b 9600 status --baud 9600")), UsageError);
}

}  // namespace
}  // namespace brevlink::cli
