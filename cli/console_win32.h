// The tool's start on Windows: the command line as the system has it (UTF-16)
// turned into UTF-8 arguments, and the console set to show UTF-8.
#pragma once

namespace brevlink::cli {

int MainOnConsole();

}  // namespace brevlink::cli
