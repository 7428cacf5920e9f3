// Every number a failure can carry, in one table: its name in the code, the
// sentence a person reads and what to do about it. The tool's messages, its
// `explain` command, Python's `.description` and docs/errors.md come from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brevlink {

struct FailureRow {
  int32_t number;
  std::string_view name;        // the constant that holds the number: "kErrAnswerTimeOut"
  std::string_view sentence;    // what it means, in one line
  std::string_view what_to_do;  // one line; the tool's hint when the context gives none
};

// The rows, component numbers first, then run-time and serial numbers.
std::span<const FailureRow> FailureTable();
// The row of `number`, or null when it has none.
const FailureRow* FindFailureRow(int32_t number);

// The table as docs/errors.md shows it in Markdown: number, name, meaning,
// what to do.
std::string FailureTableMarkdown();

}  // namespace brevlink
