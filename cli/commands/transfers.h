// Block transfers with the progress bar, shared by read, write and demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/output.h"
#include "cli/session.h"
#include "link/transfer_end.h"
#include "transfer/resilient_transfer.h"

namespace brevlink::cli {

// CopyZRPDataToTB / CopyTBToZRPData with plain (not virtual) addresses and
// a progress bar; the component's status is returned.
int32_t ReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb);
int32_t WriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address);

// The resilient transfer of the library, with the progress bar (re-sends
// and the frame size shown once they occur). Options from --resume N and
// --no-resume (one plain copy, as ReadBlock and WriteBlock do).
ResilientOptions TransferOptions(const CommandArgs& args);
ResilientResult ResilientReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb,
                                   const ResilientOptions& options);
ResilientResult ResilientWriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address,
                                    const ResilientOptions& options);
// The line-quality summary ("line" in --json; one line on stderr on a
// terminal), then, for a failed transfer, ComponentFailure carrying the bytes
// confirmed and the address to resume from. A difference that persisted
// after a verify leaves as VerifyMismatch.
void FinishTransfer(Session& s, const ResilientResult& r, int32_t address, Output& out);

// Ctrl-C ended a transfer: TransferInterrupted with how far it got.
[[noreturn]] void ThrowInterrupted(const char* what, int64_t confirmed, int64_t total, int64_t address);
// The same for a write: the bytes the device acknowledged, those of them
// that are sure (where fewer), and the address to go on from, the first not
// sure (`address` + `confirmed`); `then` follows it ("(fw.hex) with: ...").
[[noreturn]] void ThrowWriteInterrupted(int64_t acknowledged, int64_t confirmed, int64_t total, int64_t address,
                                        const std::string& then = "");

}  // namespace brevlink::cli
