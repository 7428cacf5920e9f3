/*
 * Puts the pseudo-terminal simulator behind the SimLink interface when BREVLINK_HAVE_SIM is
 * defined; otherwise Start refuses with a usage error.
 */
#include "cli/sim_link.h"

#include "cli/usage_error.h"

#ifdef BREVLINK_HAVE_SIM
#include "sim/pty_simulator.h"
#endif

namespace brevlink::cli {

#ifdef BREVLINK_HAVE_SIM
namespace {

class PtySimLink : public SimLink {
 public:
  // The simulator runs exactly as long as this object lives, so the object must be kept while the
  // path is in use.
  PtySimLink(int64_t baud, uint8_t device_number) : sim_(Options(baud, device_number)) { sim_.Start(); }
  ~PtySimLink() override { sim_.Stop(); }
  std::string path() const override { return sim_.slave_path(); }

 private:
  // Static because it runs while sim_ is still being initialized.
  static sim::SimulatorOptions Options(int64_t baud, uint8_t device_number) {
    sim::SimulatorOptions o;
    o.device.device_number = device_number;
    o.line.rate = static_cast<uint32_t>(baud);
    return o;
  }
  sim::PtySimulator sim_;
};

}  // namespace

std::unique_ptr<SimLink> SimLink::Start(int64_t baud, uint8_t device_number) {
  return std::make_unique<PtySimLink>(baud, device_number);
}
#else
std::unique_ptr<SimLink> SimLink::Start(int64_t, uint8_t) { throw UsageError("--sim: this build has no simulator"); }
#endif

}  // namespace brevlink::cli
