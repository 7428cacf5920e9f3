// The commands of the tool. Each reads its options, does its work through the
// component and fills the output; failures leave as ComponentFailure,
// VerifyMismatch or UsageError.
#pragma once

#include "cli/arguments.h"
#include "cli/output.h"

namespace brevlink::cli {

using CommandFn = void (*)(const CommandLine&, Output&);

// The function of a command named in CommandSpecs().
CommandFn FindCommandFn(const std::string& name);

void RunPorts(const CommandLine&, Output&);
void RunStatus(const CommandLine&, Output&);
void RunInfo(const CommandLine&, Output&);
void RunRead(const CommandLine&, Output&);
void RunWrite(const CommandLine&, Output&);
void RunMove(const CommandLine&, Output&);
void RunExec(const CommandLine&, Output&);
void RunKillGroup(const CommandLine&, Output&);
void RunSuspend(const CommandLine&, Output&);
void RunReset(const CommandLine&, Output&);
void RunDemo(const CommandLine&, Output&);
void RunWatch(const CommandLine&, Output&);
void RunCompare(const CommandLine&, Output&);
void RunChecksum(const CommandLine&, Output&);
void RunFill(const CommandLine&, Output&);
void RunBatch(const CommandLine&, Output&);
void RunExplain(const CommandLine&, Output&);

}  // namespace brevlink::cli
