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

TEST(CliArguments, MalformedLinesAreUsageErrors) {
  const char* bad[] = {
      "frobnicate",                         // unknown command
      "status --bogus",                     // unknown option
      "--bogus status",                     // unknown global option
      "read --location",                    // missing value
      "status --json=yes",                  // a flag with a value
      "--port 1 --sim status",              // two links
      "--device /dev/x --port 2 status",    // two links
      "write --location 1 --address 0",     // missing FILE
      "write --location 1 --address 0 a b", // one FILE too many
      "status extra",                       // operand where none is taken
      "--port 0 status",                    // port out of range
      "--port x status",                    // not a number
      "--equipment 256 status",             // out of range
      "--device= status",                   // empty path
      "info --scan",                        // another command's option
  };
  for (const char* line : bad) EXPECT_THROW(ParseCommandLine(Split(line)), UsageError) << line;
}

TEST(CliArguments, HelpWithoutOrWithACommand) {
  EXPECT_TRUE(ParseCommandLine({}).help);
  CommandLine l = ParseCommandLine(Split("read --help"));
  EXPECT_TRUE(l.help);
  EXPECT_EQ(l.command, "read");
  // --help wins over a missing operand.
  EXPECT_TRUE(ParseCommandLine(Split("write --help")).help);
  EXPECT_NE(CommandUsage(*FindCommand("write")).find("--max-address M"), std::string::npos);
  for (const auto& spec : CommandSpecs()) EXPECT_NE(UsageText().find("  " + spec.name), std::string::npos);
}

}  // namespace
}  // namespace brevlink::cli
