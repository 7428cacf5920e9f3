// A command line written as text (a line of a batch file) split into words
// as a POSIX shell splits them: blanks between words, '...' taken as it is,
// "..." with \" and \\ inside, a backslash before any other character
// outside quotes; a # at the start of a word begins a comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevlink::cli {

struct Words {
  std::vector<std::string> words;
  std::string error;  // why the line cannot be split (an open quote); empty when it can
};

Words SplitWords(std::string_view line);

}  // namespace brevlink::cli
