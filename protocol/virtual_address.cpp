// Virtual locations: the device keeps a table at VirtualLoc:VirtualAdr with
// one 4-byte entry per virtual location number; bytes 1-3 of an entry hold the
// real location and the address (low byte first). The table only exists
// while the device runs its kernel.
#include "autoerrors/auto_errors.h"
#include "protocol/command_frames.h"
#include "protocol/protocole.h"
#include "shell/checked_math.h"
#include "shell/helpers.h"

namespace brevlink {

namespace {

// Puts a value back when the scope ends, however it ends.
template <typename T>
class Restore {
 public:
  Restore(T& field, T during) : field_(field), kept_(field) { field_ = during; }
  ~Restore() { field_ = kept_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& field_;
  T kept_;
};

}  // namespace

int32_t Protocole::ResolveVirtualAddress(uint8_t& Location, int32_t& Address) {
  return commands::Trapped(*this, [&]() -> int32_t {
    uint8_t location = Location;
    int32_t address = Address;
    TranslateVirtualAddress(location, address);
    Location = location;
    Address = address;
    return 0;
  });
}

void Protocole::TranslateVirtualAddress(uint8_t& Location, int32_t& Address) {
  if (!AEObj().AE_IsInKernel || VirtualLoc == 0 || VirtualAdr == 0) return;
  const int32_t entry = checked::Add(checked::Add(VirtualAdr, checked::Mul(4, Location)), 1);

  // The table read must neither take a late read's answer for its own nor
  // flush a pending acknowledgement away.
  SettlePendingAnswers();

  TB tb;
  int32_t status = 0;
  {
    // The table's own answer is awaited at once, and the collected read is
    // kept out of its way.
    const Restore<bool> at_once(read_late_check_, false);
    const PendingAnswerState::SettledReadAside held(answers_);
    answers_.AssumeReadFailed();  // until a check says otherwise
    status = Read(tb, 0, 0, 0, 0, VirtualLoc, entry, 1, 3, 1);
  }
  // A table read that failed (even one the host let pass), or that gave too
  // few bytes, leaves no translation: going on with the bytes at hand would
  // reach a wrong place.
  if (status != 0 || answers_.read_check_failed() || tb.size() < 3) Raise(kErrSubscript);
  Location = tb[0];
  Address = MorvixStandard().BytesToLong(tb[2], tb[1]);
}

}  // namespace brevlink
