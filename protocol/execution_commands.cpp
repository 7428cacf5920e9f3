// Commands that run code on the device and stop command groups. An execution
// gives back the group number that its acknowledgement carries.
#include "protocol/command_frames.h"
#include "shell/helpers.h"

namespace brevlink {

using namespace commands;

namespace {

// An execution starts a group on the device, and only its own acknowledgement
// says which; so it is awaited at once. An earlier acknowledgement that fails
// stops the execution before it goes out: a re-send of that frame after the
// execution would sweep the execution's acknowledgement away, and sending the
// execution again would start a second group.
int32_t RunExecution(Protocole& p, TB& frame, uint8_t& GroupNo) {
  const int32_t status = p.SendWriteFrameAwaited(frame);
  // A failure the host let pass leaves the group passed in: no group is known.
  if (status == 0 && !p.AnswerState().write_check_failed()) GroupNo = GroupFromAnswer(p.LastAnswer);
  return status;
}

}  // namespace

int32_t Protocole::Execute(uint8_t& GroupNo, uint8_t ret, uint8_t Relative, uint8_t Virtual, uint8_t Location,
                           int32_t Address, uint8_t Iterate, bool HighPriority) {
  return Trapped(*this, [&]() -> int32_t {
    if (Virtual != 0) TranslateVirtualAddress(Location, Address);
    const uint8_t control = Packets().CreateCommandPacket(0, 1, 1, ret, Relative, Virtual, 0, 1);
    TB internal = PlainPacket(control, Location, Address, PriorityMarker(HighPriority), 0);
    TB data{Iterate};
    TB frame = Frame(internal, data, *this);
    return RunExecution(*this, frame, GroupNo);
  });
}

int32_t Protocole::ExecuteImmediateByStack(uint8_t& GroupNo, TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t length = ImmediateLength(TBData);
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 1, 0, 0, 0, 0, 1);
    TB internal = PlainPacket(control, 0, 0, 0, length);
    TB data = ZrpString().CatTB(TB{1}, TBData);
    TB frame = Frame(internal, data, *this);
    return RunExecution(*this, frame, GroupNo);
  });
}

int32_t Protocole::ExecuteImmediateByGroup(uint8_t& GroupNo, uint8_t Location, int32_t Address, bool HighPriority,
                                           uint8_t Iterate, TB& TBData) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t length = ImmediateLength(TBData);
    const uint8_t control = Packets().CreateCommandPacket(1, 0, 1, 0, 0, 0, 0, 1);
    TB internal = PlainPacket(control, Location, Address, PriorityMarker(HighPriority), length);
    TB data = ZrpString().CatTB(TB{Iterate}, TBData);
    TB frame = Frame(internal, data, *this);
    return RunExecution(*this, frame, GroupNo);
  });
}

int32_t Protocole::KillGroup(uint8_t Groupe, uint8_t validation) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 1, 0, 0, 0, validation);
    TB internal = PlainPacket(control, 0x5A, 0x5A5A, 0x5A, 0x5A);
    TB data{Groupe};
    TB frame = Frame(internal, data, *this);
    // Stopping a group is not repeated on a guess: see RunExecution.
    return SendWriteFrameAwaited(frame);
  });
}

}  // namespace brevlink
