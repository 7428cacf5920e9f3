// The one table of failures: every number the code defines has a row, no
// number or name has two, and docs/errors.md shows the table as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/failure_table.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path();

std::string FileText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The constants named kErr... that the folders under `root` define (as
// `constexpr int32_t kErrX = ...;` or as members of an enum), with their
// values; a constant defined as another one takes its value.
std::map<std::string, int64_t> DefinedNumbers(const fs::path& root, const std::vector<std::string>& folders) {
  static const std::regex constant(R"(constexpr\s+int32_t\s+(kErr\w+)\s*=\s*([^;]+);)");
  static const std::regex member(R"(^\s*(kErr\w+)\s*=\s*([^,;=\n]+),)", std::regex::multiline);
  std::map<std::string, std::string> spelled;
  for (const std::string& folder : folders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      const std::string text = FileText(entry.path());
      for (const std::regex* re : {&constant, &member})
        for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it) spelled[(*it)[1]] = (*it)[2];
    }
  }
  std::map<std::string, int64_t> values;
  static const std::regex number(R"((?:static_cast<int32_t>\()?\s*(0x[0-9A-Fa-f]+|-?\d+)\s*\)?)");
  for (const auto& [name, text] : spelled) {
    std::string v = text;
    for (int hops = 0; hops < 4 && spelled.count(v); ++hops) v = spelled[v];  // an alias
    std::smatch m;
    if (!std::regex_match(v, m, number)) {
      ADD_FAILURE() << name << " = " << text << ": a value the check cannot read";
      continue;
    }
    values[name] = static_cast<int32_t>(static_cast<uint32_t>(std::stoll(m[1], nullptr, 0)));
  }
  return values;
}

// The constants of `defined` whose number has no row.
std::vector<std::string> WithoutRow(const std::map<std::string, int64_t>& defined) {
  std::vector<std::string> missing;
  for (const auto& [name, value] : defined)
    if (!FindFailureRow(static_cast<int32_t>(value))) missing.push_back(name);
  return missing;
}

TEST(FailureTable, EveryNumberTheCodeDefinesHasARow) {
  // The check itself finds a constant without a row, an alias of one with a
  // row, and an enum member.
  test::TempDir dir;
  fs::create_directories(fs::path(dir.path()) / "shell");
  std::ofstream(fs::path(dir.path()) / "shell" / "a.h")
      << "inline constexpr int32_t kErrNew = static_cast<int32_t>(0x80049999);\n"
      << "constexpr int32_t kErrAlias = kErrSinkGone;\n"
      << "constexpr int32_t kErrSinkGone = 438;\n"
      << "enum E : int32_t {\n  kErrMember = 7777,\n};\n";
  const auto fixture = DefinedNumbers(dir.path(), {"shell"});
  EXPECT_EQ(fixture.size(), 4u);
  EXPECT_EQ(WithoutRow(fixture), (std::vector<std::string>{"kErrMember", "kErrNew"}));

  const auto defined = DefinedNumbers(kRoot, {"shell", "serial", "autoerrors", "protocol", "internal", "transfer",
                                              "discovery", "component", "link", "automation", "cli", "python"});
  EXPECT_GT(defined.size(), 30u);  // the scan reached the tree
  EXPECT_EQ(WithoutRow(defined), std::vector<std::string>{}) << "add a row to link/failure_table.cpp";
}

TEST(FailureTable, NoNumberOrNameTwice) {
  std::set<int32_t> numbers;
  std::set<std::string_view> names;
  for (const FailureRow& row : FailureTable()) {
    EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.sentence.empty()) << row.name;
    EXPECT_FALSE(row.what_to_do.empty()) << row.name;
  }
}

TEST(FailureTable, TheErrorsPageShowsTheTableAsItIs) {
  const std::string page = FileText(kRoot / "docs" / "errors.md");
  const std::string begin = "<!-- failure table: begin -->\n", end = "<!-- failure table: end -->";
  const size_t b = page.find(begin), e = page.find(end);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  EXPECT_EQ(page.substr(b + begin.size(), e - b - begin.size()), FailureTableMarkdown())
      << "run 'make errors-doc' to write the table into docs/errors.md";
}

}  // namespace
}  // namespace brevlink
