/*
 * Tests COM ports by number through a temporary protocol object and offers the ones found to a
 * host's combo box. CreateComList rebuilds entries_ and count_, calling TestPort for each number
 * it does not skip; FillCombo later turns that stored list into items and tests nothing itself, so
 * CreateComList has to run first. Invoke exposes both by name to the host.
 */
#include "discovery/detect_coms.h"

#include <algorithm>

#include "discovery/network_ports.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/globals.h"
#include "shell/helpers.h"

namespace brevlink {

DetectComs::DetectComs() { EnsureStarted(); }

DetectComs::~DetectComs() { ReleaseProtocol(); }

void DetectComs::ReleaseProtocol() {
  // The null check lets the destructor run after CreateComList has already released the object.
  if (!protocol_) return;
  protocol_->Destroy();
  protocol_.reset();
}

int32_t DetectComs::CreateComList() {
  protocol_ = Protocole::Create();
  count_ = 0;
  entries_.clear();
  std::vector<MappedNetworkPort> untested;
  if (!ProbeNetworkPorts) untested = MappedNetworkPorts();
  for (int16_t n = 1; n <= kHighestTestedPort; ++n) {
    // Skipped numbers get no entry, so with 3 mapped to a server the list can go from COM2 to
    // COM4.
    if (std::any_of(untested.begin(), untested.end(), [n](const MappedNetworkPort& m) { return m.ComNo == n; }))
      continue;
    ComEntry entry;
    bool listed = false;
    TestPort(n, entry, listed);
    if (listed) {
      entries_.push_back(std::move(entry));
      ++count_;
    }
  }
  ReleaseProtocol();
  return 0;
}

void DetectComs::TestPort(int16_t n, ComEntry& entry, bool& listed) {
  ComPort& com = *protocol_->Com;
  const int32_t r = com.TestCom(n);
  entry.ComNo = n;
  entry.Name = "COM" + MorvixStandard().ClearStartEndSpaces(Variant(static_cast<double>(n)));
  // 0 lists the port as free, 5 lists it as in use, and any other result drops it.
  entry.InUse = (r == 5);
  listed = (r == 0 || r == 5);
  (void)com.ComClose();
}

int32_t DetectComs::FillCombo(const ObjectRef& Combo, const std::string& /*PreviousName*/, bool* /*ShowModem*/,
                              std::string* InUsedStr) {
  std::string local;
  std::string& in_use = InUsedStr ? *InUsedStr : local;
  // in_use refers to the caller's string when one is given, so the default text reaches the caller
  // even if Combo is null.
  if (in_use.empty()) in_use = kDefaultInUseText;
  if (!Combo) return 0;
  try {
    // A combo box is told by its members. Up to the first change (Clear),
    // an object that lacks one of them is something else and is left as it
    // was; after it, a missing AddItem is a combo box that fails.
    int16_t previous = -1;
    try {
      (void)Combo->Get("ListCount");
      previous = Combo->Get("ListIndex").ToInt16();
      Combo->Call("Clear", {});
    } catch (const RuntimeError& e) {
      if (e.number() == kErrNoSuchMember) return 0;
      throw;
    }
    if (count_ < 1) {
      Combo->Call("AddItem", {Variant(kNoConnectionItem)});
      Combo->Put("ListIndex", Variant(int16_t{0}));
      return 0;
    }
    for (const ComEntry& e : entries_) Combo->Call("AddItem", {Variant(e.InUse ? e.Name + in_use : e.Name)});
    // With 2 items now in the box, an old index of 2 is not restored, while 1 or -1 (no selection)
    // is.
    if (previous < Combo->Get("ListCount").ToInt16()) Combo->Put("ListIndex", Variant(previous));
    return 0;
  } catch (const RuntimeError& e) {
    return e.number();
  }
}

Variant DetectComs::Invoke(std::string_view name, CallKind kind, Args args) {
  if (name == "CreateComList" && kind == CallKind::Method && args.empty()) return Variant(CreateComList());
  if (name == "FillCombo" && kind == CallKind::Method && args.size() >= 2 && args.size() <= 4) {
    bool show_modem = args.size() >= 3 && !args[2].IsEmpty() && args[2].ToBool();
    std::string in_use = args.size() >= 4 ? args[3].ToString() : std::string();
    const int32_t r = FillCombo(args[0].ToObject(), args[1].ToString(), &show_modem, &in_use);
    if (args.size() >= 4) args[3] = Variant(in_use);
    return Variant(r);
  }
  return Dispatch::Invoke(name, kind, args);
}

}  // namespace brevlink
