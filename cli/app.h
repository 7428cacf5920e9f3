// The tool's entry: parses the line, runs the command, prints its output or
// its failure, and gives the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace brevlink::cli {

// Runs the tool on `args` (without the program name), printing to `out` and
// `err`; returns the exit status.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int Main(int argc, char** argv);

}  // namespace brevlink::cli
