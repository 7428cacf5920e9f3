// DetectComs: which COM ports 1 to 20 can be used, for a selection list of
// the host. CreateComList tests every port through a private protocol
// object's port (TestCom, then ComClose: a port that opened is closed the
// ordinary way, so its number and settings go to the settings store);
// FillCombo puts the result into the host's combo box.
//
// Errors: CreateComList lets failures pass to the caller (the list keeps what
// was appended); FillCombo returns the number of the failure that stopped it.
// Neither reports to a host object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.h"

namespace brevlink {

class Protocole;

struct ComEntry {
  std::string Name;  // "COM" and the number
  int16_t ComNo = 0;
  bool InUse = false;  // the port exists but another program has it open
};

inline constexpr int16_t kHighestTestedPort = 20;
inline constexpr const char* kNoConnectionItem = "No available connection";
inline constexpr const char* kDefaultInUseText = " already in use";

class DetectComs : public Dispatch {
 public:
  DetectComs();
  // Releases a private protocol object left by a failed CreateComList.
  ~DetectComs() override;

  // Tests ports 1 to 20 and rebuilds the list; 0.
  int32_t CreateComList();
  // `Combo` is any object with Clear, AddItem, ListCount and ListIndex. One
  // without ListCount (or none at all) is no combo box: 0, and nothing is
  // done besides step 1. `PreviousName` and `ShowModem` are accepted and not
  // used. An empty `InUsedStr` becomes " already in use" for the caller too.
  int32_t FillCombo(const ObjectRef& Combo, const std::string& PreviousName, bool* ShowModem = nullptr,
                    std::string* InUsedStr = nullptr);

  // Whether CreateComList also tests ports that map to a network server:
  // each test is a connection, which may take the connection time-out. Off,
  // such ports are left out of the list untested.
  bool ProbeNetworkPorts = true;

  const std::vector<ComEntry>& Entries() const { return entries_; }
  int16_t EntryCount() const { return count_; }

  // CreateComList(); FillCombo(Combo, PreviousName, [ShowModem], [InUsedStr]),
  // InUsedStr written back.
  Variant Invoke(std::string_view name, CallKind kind, Args args) override;

 private:
  void ReleaseProtocol();
  void TestPort(int16_t n, ComEntry& entry, bool& listed);

  std::shared_ptr<Protocole> protocol_;
  std::vector<ComEntry> entries_;
  int16_t count_ = 0;
};

}  // namespace brevlink
