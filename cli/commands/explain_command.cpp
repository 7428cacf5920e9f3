// explain [NUMBER|NAME] [--markdown]: what a failure number means and what to
// do about it, from the library's table; without an operand every row.
#include "cli/commands/commands.h"
#include "cli/numbers.h"
#include "cli/outcome.h"
#include "cli/usage_error.h"
#include "link/failure.h"
#include "link/failure_table.h"

namespace brevlink::cli {

namespace {

// A number as the tool prints it (0x80040001, -2147221503, 8010) or a
// constant's name (kErrAnswerTimeOut). Hex numbers of 32 bits are the
// negative ones the component reports.
const FailureRow* Lookup(const std::string& text) {
  for (const FailureRow& row : FailureTable())
    if (row.name == text) return &row;
  const std::optional<int64_t> n = ParseInteger(text);
  if (!n || *n < INT32_MIN || *n > int64_t{UINT32_MAX})
    throw UsageError("NUMBER: '" + text +
                     "' is no failure number (decimal, 0x hex, or a name such as "
                     "kErrAnswerTimeOut)");
  const auto number = static_cast<int32_t>(static_cast<uint32_t>(*n));
  const FailureRow* row = FindFailureRow(number);
  if (!row)
    throw LocalFailure("no failure has the number " + HexOf(number) + " (" + std::to_string(number) +
                       "); 'brevlink explain' lists them all");
  return row;
}

Json RowJson(const FailureRow& row) {
  Json j = Json::MakeObject();
  j.Set("number", int64_t{row.number});
  j.Set("hex", HexOf(row.number));
  j.Set("name", std::string(row.name));
  j.Set("meaning", std::string(row.sentence));
  j.Set("what_to_do", std::string(row.what_to_do));
  return j;
}

void AddRow(const FailureRow& row, Output& out) {
  out.Line(HexOf(row.number) + " (" + std::to_string(row.number) + ") " + std::string(row.name) + ": " +
           std::string(row.sentence));
  out.Line("  what to do: " + std::string(row.what_to_do));
}

}  // namespace

void RunExplain(const CommandLine& line, Output& out) {
  if (line.args.Has("markdown")) {
    if (!line.args.operands().empty()) throw UsageError("--markdown prints the whole table: drop NUMBER");
    out.Block(FailureTableMarkdown());
    return;
  }
  if (!line.args.operands().empty()) {
    const FailureRow& row = *Lookup(line.args.operands()[0]);
    AddRow(row, out);
    const Json j = RowJson(row);
    for (const auto& [key, value] : std::get<Json::Object>(j.raw())) out.Set(key, value);
    return;
  }
  Json rows = Json::MakeArray();
  for (const FailureRow& row : FailureTable()) {
    AddRow(row, out);
    rows.Push(RowJson(row));
  }
  out.Set("failures", std::move(rows));
}

}  // namespace brevlink::cli
