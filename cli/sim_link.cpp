#include "cli/sim_link.h"

#include "cli/usage_error.h"

namespace brevlink::cli {

#ifndef BREVLINK_HAVE_SIM
std::unique_ptr<SimLink> SimLink::Start(int64_t, uint8_t) {
  throw UsageError("--sim: this build has no simulator");
}
#endif

}  // namespace brevlink::cli
