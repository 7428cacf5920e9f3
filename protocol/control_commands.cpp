// Commands that steer the device itself: no-op/end/return, suspend, CPU
// reset, the status report and the information blocks.
#include "protocol/command_frames.h"

namespace brevlink {

using namespace commands;

int32_t Protocole::NopEndRet(uint8_t validation) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 0, 0, 0, 0, validation);
    TB internal = PlainPacket(control, 0, 0, 0, 0);
    TB data{0};
    TB frame = Frame(internal, data, *this);
    return SendWriteFrame(frame);
  });
}

int32_t Protocole::Suspend(uint8_t All, uint8_t validation, int16_t TimeValue) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 1, All, 0, 0, 0, validation);
    // Low byte in the Location position, the rest (division toward zero) in
    // the Address position: -300 travels as 212 and -1.
    const auto low = static_cast<uint8_t>(TimeValue & 0xFF);
    const int32_t high = TimeValue / 256;
    TB internal = PlainPacket(control, low, high, 0, 0);
    TB data{0};
    TB frame = Frame(internal, data, *this);
    // A second suspension would run on after the first: never repeated on a
    // guess, and never sent behind an acknowledgement still in doubt.
    return SendWriteFrameAwaited(frame);
  });
}

int32_t Protocole::ResetCPU(bool NoFlash) {
  return Trapped(*this, [&]() -> int32_t {
    // No acknowledgement is requested: the device restarts.
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 1, 1, Flag(NoFlash), 0, 0);
    TB internal = PlainPacket(control, 0xA5, -23131, 0xA5, 0xA5);
    TB data{0xA5};
    TB frame = Frame(internal, data, *this);
    // Not behind a pending acknowledgement, whose re-sends would send this
    // frame again after it (a second reset).
    return SendWriteFrameAwaited(frame);
  });
}

int32_t Protocole::ReadAutoError() {
  return Trapped(*this, [&]() -> int32_t {
    // A read-kind frame (0x41) whose answer is the acknowledgement carrying
    // the status report, so it goes through the write exchange. The report is
    // what the caller asks for: awaited at once, so that the fields read next
    // are this report's and not the one before.
    const uint8_t control = Packets().CreateCommandPacket(0, 1, 0, 0, 0, 0, 0, 1);
    TB internal = PlainPacket(control, 0, 0, 0, 3);
    TB data{1};
    TB frame = Frame(internal, data, *this);
    return SendWriteFrameAwaited(frame);
  });
}

int32_t Protocole::GetInfo(TB& tb, uint8_t InfoNo) {
  return Trapped(*this, [&]() -> int32_t {
    const uint8_t control = Packets().CreateCommandPacket(0, 0, 0, 0, 1, 0, 0, 1);
    TB internal = PlainPacket(control, 0, 0, 0, InfoNo);
    tb.ReDim(1);
    tb[0] = 0;
    TB frame = Frame(internal, tb, *this);
    return SendInfoFrame(tb, frame, true);
  });
}

}  // namespace brevlink
