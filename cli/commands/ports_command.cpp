#include "cli/commands/commands.h"
#include "cli/usage_error.h"

namespace brevlink::cli {

void RunPorts(const CommandLine&, Output&) { throw UsageError("ports: not available yet"); }

}  // namespace brevlink::cli
