// Block transfers with the progress bar, shared by read, write and demo.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/session.h"

namespace brevlink::cli {

// CopyZRPDataToTB / CopyTBToZRPData with plain (not virtual) addresses and
// a progress bar; the component's status is returned.
int32_t ReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb);
int32_t WriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address);

// The first index at which `got` differs from `want`, or -1 when identical; a
// shorter `got` differs where it ends.
int64_t FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got);

}  // namespace brevlink::cli
