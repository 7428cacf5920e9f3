// Pending answers: a write-type frame that asks for an acknowledgement, and
// every read frame, stay pending until their check. The checks hold the whole
// waiting, checking and retrying; with late checking the check runs only when
// the next frame of its kind has gone out.
#include <algorithm>
#include <optional>
#include <utility>

#include "autoerrors/auto_errors.h"
#include "protocol/command_frames.h"
#include "protocol/exchange_support.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/checked_math.h"
#include "shell/deadline.h"
#include "shell/platform.h"

namespace brevlink {

namespace {

// Pause before a write frame is sent again, to let the device recover.
constexpr int64_t kWriteRetryPauseMs = 500;
// Pause before a read frame is sent again.
constexpr int64_t kReadRetryPauseMs = 250;
// The write check has no pause of its own; it blocks on the port in slices
// of kEventSliceMs.

bool Supplied(const TB* next) { return next != nullptr && !next->empty(); }

// The test flags of a direct test (bits 4-2); with none, an immediate execution.
constexpr uint8_t kTestFlags = wire::kBitFlag1 | wire::kBitFlag2 | wire::kBitFlag3;
// Bits 2-3 of an execution's acknowledgement: the group it started.
constexpr uint8_t kGroupBits = 0x0C;
constexpr uint8_t kBroadcastEquipement = 255;
// Byte 4 of a report: the device's last reception error; 2 is a read whose
// data size is not 1.
constexpr size_t kOffUartError = 4;
constexpr uint8_t kUartReadSize = 2;
// How long past the earliest moment an answer is waited for before one that
// came too early is taken after all.
constexpr int64_t kEarlyGraceMs = 100;
// The longest the line is given to fall quiet before a question.
constexpr int64_t kQuietAtMostMs = 1000;
// How a failure is described when the device may have carried out a frame
// that must not be repeated.
constexpr const char* kMayBeRunning = "the device may be running it; group unknown";
constexpr const char* kMayHaveDoneIt = "the device may have carried it out";

bool IsExecution(uint8_t control) {
  const uint8_t code = control & wire::kCodeMask;
  return code == wire::kCodeExecute || (code == wire::kCodeTestDirect && (control & kTestFlags) == 0);
}

constexpr size_t kNoAck = static_cast<size_t>(-1);

// Where a complete, valid 16-byte acknowledgement starts the bytes read
// (after anything before its start byte), or kNoAck.
size_t AcknowledgementAt(const TB& bytes) {
  const auto start = std::find(bytes.begin(), bytes.end(), wire::kStartByte);
  const auto k = static_cast<size_t>(start - bytes.begin());
  if (start == bytes.end() || bytes.size() - k < wire::kAckSize) return kNoAck;
  if (bytes[static_cast<int64_t>(k + wire::kOffSize)] != wire::kAckSize - wire::kOverhead) return kNoAck;
  TB ack(bytes.data() + k, wire::kAckSize);
  return Packets().VerifyCRC(ack) == wire::kFrameValid ? k : kNoAck;
}

// `held` = Variant(bytes), in the array `held` already has when it holds
// one: a read answer is kept this way for every chunk of a download.
void HoldBytes(Variant& held, const TB& bytes) {
  if (held.IsBytes()) {
    held.ToTB() = bytes;
  } else {
    held = Variant(bytes);
  }
}

}  // namespace

void Protocole::WriteLateCheck(bool v) {
  if (!late_answer_allowed_) return;
  write_late_check_ = v;
  (void)CheckWritePendingAnswer(nullptr);
}

void Protocole::ReadLateCheck(bool v) {
  if (!late_answer_allowed_) return;
  read_late_check_ = v;
  TB dropped;
  (void)CheckReadPendingAnswer(dropped, nullptr);
}

void Protocole::SettlePendingAnswers(bool writes, bool reads) {
  if (writes && WritePending) answers_.SettleWrite(CheckWritePendingAnswer(nullptr));
  if (reads && ReadPending) {
    TB data;
    const int32_t status = CheckReadPendingAnswer(data, nullptr);
    answers_.SettleRead(status, std::move(data));
  }
}

DrainedAnswers Protocole::DrainPendingAnswers(bool writes, bool reads) {
  DrainedAnswers d;
  if (writes && (WritePending || answers_.write_settled())) {
    d.write = true;
    d.write_status = CheckWritePendingAnswer(nullptr);
  }
  if (reads && (ReadPending || answers_.read_settled())) {
    d.read = true;
    d.read_status = CheckReadPendingAnswer(d.read_data, nullptr);
  }
  return d;
}

bool Protocole::OnceOnly(uint8_t control) {
  switch (control & wire::kCodeMask) {
    case wire::kCodeExecute:
    case wire::kCodeSuspend:
      return true;
    case wire::kCodeTestDirect:  // with no test flag: an immediate execution
      return (control & kTestFlags) == 0;
    case wire::kCodeMisc:  // KillGroup (bit 4), ResetCPU (bits 4 and 3)
      return (control & wire::kBitFlag1) != 0;
    default:
      return false;
  }
}

namespace {
// Milliseconds that `chars` characters of 10 bits need at `rate`, less a
// tenth for a device clock that runs fast.
double LineMs(size_t chars, int32_t rate) { return static_cast<double>(chars) * 10000.0 / rate * 0.9; }
}  // namespace

PendingAnswerState::Departure Protocole::NoteDeparture(const TB& frame) {
  return answers_.FrameOut(frame.size(), Need(Com)->BaudRate());
}

int64_t Protocole::EarliestAckMs() const {
  if (!AnswerTimingChecked || answers_.link_unpaced()) return INT64_MIN;
  const int32_t rate = Need(Com)->BaudRate();
  if (rate <= 0) return INT64_MIN;
  // The frame has to reach the device and its answer come back; a
  // millisecond is left for the clock's steps.
  return answers_.write_sent_ms() + static_cast<int64_t>(LineMs(PendingWriteFrame.size() + wire::kAckSize, rate)) - 1;
}

int32_t Protocole::AwaitAcknowledgement(int64_t limit, TB& answer, bool& decoded) {
  decoded = false;
  // Bytes that were in before the frame went out are someone else's.
  if (const int32_t stale = answers_.TakeStale(); stale > 0) {
    const int32_t n = std::min(stale, Need(Com)->InBufferCount());
    if (n > 0) {
      (void)Need(Com)->GetInput(n);
      answers_.Took(n);
    }
  }
  const int64_t earliest = EarliestAckMs();
  // An acknowledgement held back as too early, and until when another one
  // is waited for before it is taken after all.
  TB held;
  std::optional<Deadline> grace;
  for (;;) {
    int32_t err = 0;
    bool take_held = false;
    // Wait for the 16 bytes. The count is looked at before the clock, so an
    // acknowledgement that is in before the limit always counts. The limit
    // has passed once more than `limit` ms went by since the last sending.
    while (Need(Com)->InBufferCount() < kAck && err == 0) {
      const int64_t elapsed = MorvixStandard().GetTimeDiff(PendingWriteTime);
      const bool overdue = elapsed > limit;
      const Deadline due(limit - elapsed + 1);
      // Taken before the host's events run, which may take their time.
      int64_t wait = due.Slice();
      // Bytes already coming in are waited for: a process that wakes late
      // may find another answer half in when the grace is over.
      const bool in_grace = grace && !grace->Passed();
      if (grace && !in_grace && Need(Com)->InBufferCount() == 0) {
        take_held = true;
        break;
      }
      if (in_grace) wait = std::min(wait, grace->Slice(false));
      if (overdue && Need(Com)->InBufferCount() < kAck) err = kErrAnswerTimeOut;
      ProcessPendingEvents();
      if (err == 0) (void)Need(Com)->WaitForInput(kAck, wait);
    }
    // A second answer too early as well: no line carries two strays in a
    // row so soon, the link does not pace its bytes, and the one held back
    // came first. The new bytes stay for the next check.
    if (!take_held && err == 0 && !held.empty() && Deadline::Now() < earliest) take_held = true;
    bool valid = true;
    if (err == kErrAnswerTimeOut && held.empty()) answers_.CountWriteTimeOut();
    if (take_held || (err == kErrAnswerTimeOut && !held.empty())) {
      if (answers_.link_repeats()) {
        // This link has shown that it repeats answers and paces its bytes:
        // the one held back was a repeat, and this frame's own never came (it
        // was lost whole). The attempt fails. Until the link shows it again,
        // the next such answer is taken as before.
        answers_.HeldAnswerUnanswered();
        return kErrAnswerTimeOut;
      }
      // Nothing else came: the one held back was this frame's answer, on a
      // link that does not pace its bytes.
      answers_.MarkLinkUnpaced();
      answer = held;
      err = 0;
    } else {
      if (err != 0) return err;
      const bool early = Deadline::Now() < earliest;
      answer = Need(Com)->GetInput(kAck);
      if (!held.empty() && !answers_.write_is_last_out()) {
        // A second answer behind one held back, with a later frame out: on
        // a link that does not pace its bytes the held one was this frame's
        // and this one the later frame's; on one that does, the reverse.
        // Which is which cannot be told, so neither is credited and the
        // attempt fails (the frame is sent again on a cleared input).
        answers_.Took(kAck);
        return kErrOtherRequest;
      }
      answers_.Took(kAck);
      valid = CheckAnswerFrame(answer, false) == wire::kFrameValid;
      // A held answer and then this frame's own, in its time: the held one
      // was a repeat, on a link that paces its bytes.
      if (!early && valid && !held.empty()) answers_.LinkRepeated();
      if (early && valid && answer.size() == wire::kAckSize) {
        // A whole acknowledgement before this frame could have been
        // answered: a repeated or belated one of an earlier frame (also on
        // a cleared input: a repeat may come in right after the clearing).
        // This frame's own follows; if none does, this was it after all, on
        // a link that does not pace its bytes.
        held = answer;
        const int32_t rate = std::max<int32_t>(Need(Com)->BaudRate(), 1);
        grace = Deadline::From(earliest, static_cast<int64_t>(LineMs(wire::kAckSize, rate)) + kEarlyGraceMs);
        continue;
      }
    }
    if (!valid) return kErrBadAnswerFrame;
    // Byte 6 is also the report's error count: for the status request that
    // count is the answer asked for, so it is decoded, not refused.
    if (answer[kOffValidation] != 0 && PendingWriteFrame[wire::kOffControl] != kReadAutoErrorControl)
      return kErrNotValidated;
    LastAnswer = answer;
    Need(mAE)->ZRPError = false;
    if (!SameCommand(answer, PendingWriteFrame)) return kErrOtherRequest;
    decoded = true;
    answers_.WriteAnswered(answer[wire::kOffControl]);
    return Need(mAE)->DecodeAnswer(LastAnswer);
  }
}

void Protocole::LetLineFallQuiet() {
  ComPort& com = *Need(Com);
  const int32_t rate = std::max<int32_t>(com.BaudRate(), 1);
  const int64_t quiet = int64_t{kAck} * 10000 / rate + 2;
  // Over once more than kQuietAtMostMs have gone by.
  const Deadline at_most(kQuietAtMostMs + 1);
  for (;;) {
    if (com.InBufferCount() > 0) (void)com.GetInput(0);
    if (!com.WaitForInput(1, quiet) || at_most.Passed()) return;
  }
}

Protocole::Took Protocole::AskWhetherTaken(int32_t err, const TB& answer) {
  const uint8_t control = PendingWriteFrame[wire::kOffControl];
  // An execution's answer carries its group in bits 2-3 instead of the flags.
  const uint8_t mask = IsExecution(control) ? static_cast<uint8_t>(~kGroupBits) : 0xFF;
  const int16_t before = answers_.last_command_at_write();
  // `last` is the device's last command executed as the device reports it
  // after this frame arrived (or failed to).
  auto judge = [&](uint8_t last) {
    if ((last & mask) != (control & mask)) return Took::No;
    // An execution that found no free group is named with its own control
    // byte unchanged; one that started a group whose number happens to be
    // the frame's own bits 2-3 looks the same.
    if (mask != 0xFF && last == control) return Took::Unknown;
    if (before >= 0 && static_cast<uint8_t>(before) != last) return Took::Yes;
    return Took::Unknown;
  };

  // A refusal that answers this frame names what the device executed last.
  if (err == kErrNotValidated && answer.size() == wire::kAckSize) {
    const Took t = judge(answer[wire::kOffControl]);
    if (t == Took::Yes) LastAnswer = answer;
    if (t != Took::Unknown) return t;
  }
  if (Equipement == kBroadcastEquipement) return Took::Unknown;  // nobody answers

  // Otherwise ask: a status request with one data byte too many is refused
  // on reception (UART code 2), and the device answers a refused frame with
  // its report as it stands, whose byte 3 is the last command executed. A
  // refused frame changes nothing on the device, so asking again is safe.
  ComPort& com = *Need(Com);
  TB internal = commands::PlainPacket(kReadAutoErrorControl, 0, 0, 0, 3);
  TB data{1, 0};
  TB question = commands::Frame(internal, data, *this);
  for (int32_t i = 0; i < std::max<int32_t>(max_write_error_, 1); ++i) {
    LetLineFallQuiet();
    const Deadline due(ReadAutoErrorTimeOut);
    (void)NoteDeparture(question);
    (void)com.ComEnvoi(question, true);
    while (com.InBufferCount() < kAck && !due.Passed()) {
      ProcessPendingEvents();
      (void)com.WaitForInput(kAck, due.Slice());
    }
    if (com.InBufferCount() < kAck) continue;
    TB reply = com.GetInput(kAck);
    if (CheckAnswerFrame(reply, false) != wire::kFrameValid || reply.size() != wire::kAckSize) continue;
    if (!OurDevice(reply[wire::kOffAddressee])) continue;
    if (reply[kOffValidation] == 0 || reply[kOffUartError] != kUartReadSize) continue;  // not our refusal
    answers_.LastCommandReported(reply[wire::kOffControl]);
    const Took t = judge(reply[wire::kOffControl]);
    if (t == Took::Yes) LastAnswer = reply;  // for the group it names
    return t;
  }
  return Took::Unknown;
}

bool Protocole::OurDevice(uint8_t device_number) const { return !AnswerDeviceChecked || device_number == Equipement; }

int32_t Protocole::CheckWritePendingAnswer(const TB* NextSendTB) {
  if (!WritePending) return answers_.TakeSettledWrite().value_or(0);
  const auto keep_alive = weak_from_this().lock();
  try {
    const int64_t limit =
        PendingWriteFrame[wire::kOffControl] == kReadAutoErrorControl ? ReadAutoErrorTimeOut : WriteTimeOut;
    if (!write_late_check_) Need(Com)->WaitMinForNChar(kAck);
    const bool once = OnceOnly(PendingWriteFrame[wire::kOffControl]);

    int32_t attempts = 0;
    int32_t err = 0;
    bool flushed = false;  // the input was cleared while this check ran
    bool unknown = false;  // a frame that must not be repeated may have been carried out
    for (;;) {
      TB answer;
      bool decoded = false;
      err = AwaitAcknowledgement(limit, answer, decoded);
      if (err == 0) break;
      ++attempts;
      if (once) {
        // The device answered this very frame with a report of its own: it
        // has decided, and a second copy would not change its mind.
        if (decoded) break;
        const Took took = AskWhetherTaken(err, answer);
        flushed = true;
        if (took == Took::Yes) {
          err = 0;
          break;
        }
        if (took == Took::Unknown) {
          unknown = true;
          break;
        }
      }
      if (attempts >= max_write_error_) {
        Need(mAE)->ZRPError = true;
        break;
      }
      CurrentPlatform().SleepMs(kWriteRetryPauseMs);
      const PendingAnswerState::Departure again = NoteDeparture(PendingWriteFrame);
      (void)Need(Com)->ComEnvoi(PendingWriteFrame, true);
      flushed = true;
      answers_.WriteResent(again);
      PendingWriteTime = MorvixStandard().GetTime();
    }

    answers_.WriteChecked(err != 0, flushed);
    if (err != 0) {
      const bool execution = IsExecution(PendingWriteFrame[wire::kOffControl]);
      err = SetError(err, unknown ? std::string(execution ? kMayBeRunning : kMayHaveDoneIt) : std::string());
    }
    // The device took the next frame before the re-sent pending one; and a
    // cleared input may have held its acknowledgement. Sent again, it is
    // answered afresh, whatever became of the pending one (a write that
    // needs no answer is never in NextSendTB).
    if (Supplied(NextSendTB) && flushed && write_late_check_ && !OnceOnly((*NextSendTB)[wire::kOffControl])) {
      TB next = *NextSendTB;
      answers_.NextWriteResent(NoteDeparture(next).start_ms);
      (void)Need(Com)->ComEnvoi(next, true);
    }
    WritePending = false;
    Need(mAE)->ZRPError = err != 0;
    Need(mAE)->AE_TimeOut = err == kErrAnswerTimeOut;
    return err;
  } catch (const RuntimeError& e) {
    WritePending = false;
    answers_.AssumeWriteFailed();
    return SetError(e.number(), "");
  }
}

int32_t Protocole::CheckReadPendingAnswer(TB& tb, const TB* NextSendTB) {
  if (!ReadPending) return answers_.TakeSettledRead(tb).value_or(0);
  const auto keep_alive = weak_from_this().lock();
  try {
    const uint8_t control = PendingReadFrame[wire::kOffControl];
    const auto data_length = static_cast<int32_t>(wire::DataSize(PendingReadFrame[wire::kOffLength]));
    const int32_t expected = data_length + static_cast<int32_t>(wire::kOverhead);
    const int64_t limit = (control & wire::kBitFlag2) ? ReadSeqTimeOut
                          : (control & wire::kBitValidation)
                              ? ReadAutoErrorTimeOut
                              : checked::Add(checked::Mul(ReadCharTimeOut, expected), ReadBaseTimeOut);
    if (!read_late_check_) Need(Com)->WaitMinForNChar(expected);

    // The device answered the read with an acknowledgement: its report is
    // decoded when it passes the checks; the attempt fails anyway.
    auto take_ack = [&](TB& ack) {
      if (CheckAnswerFrame(ack, false) == wire::kFrameValid && ack[kOffValidation] == 0) {
        LastAnswer = ack;
        Need(mAE)->ZRPError = false;
        if (SameCommand(ack, PendingReadFrame)) (void)Need(mAE)->DecodeAnswer(LastAnswer);
      }
    };

    int32_t attempts = 0;
    int32_t err = 0;
    for (;;) {
      err = 0;
      while (Need(Com)->InBufferCount() < expected && err == 0) {
        ProcessPendingEvents();
        (void)Need(Com)->WaitForInput(expected, kReadPollMs);
        // A whole answer in by now is the answer, whatever the clock says.
        if (Need(Com)->InBufferCount() >= expected) continue;
        // Passed once more than `limit` ms went by since the last sending.
        if (MorvixStandard().GetTimeDiff(PendingReadTime) > limit) {
          const int32_t waiting = Need(Com)->InBufferCount();
          if (waiting == kAck) {
            TB ack = Need(Com)->GetInput(kAck);
            take_ack(ack);
            err = kErrReadGotAck;
          } else if (waiting < expected) {
            err = kErrAnswerTimeOut;
          }
        }
      }

      TB answer;
      if (err == 0) {
        answer = Need(Com)->GetInput(expected);
        HoldBytes(LastReadFull, answer);
        size_t head = expected != kAck ? AcknowledgementAt(answer) : kNoAck;
        // Another device's acknowledgement is passed over by the frame check
        // below, which lets the frame after it win.
        if (head != kNoAck && !OurDevice(answer[static_cast<int64_t>(head + wire::kOffAddressee)])) head = kNoAck;
        if (head != kNoAck) {
          // A status acknowledgement where data was asked for: the device
          // refused a frame (this read, or the next one sent before this
          // answer was checked) and said so. What follows it is another
          // read's answer; taken for this one, it would hand over another
          // block's data.
          TB ack(answer.data() + head, wire::kAckSize);
          take_ack(ack);
          err = kErrReadGotAck;
        }
      }
      if (err == 0) {
        const uint8_t result = CheckAnswerFrame(answer, false);
        // Another device's answer (a shared line, a second device): passed
        // over, and this device's is waited for as before.
        if (result == wire::kFrameValid && !OurDevice(answer[wire::kOffAddressee])) continue;
        if (result != wire::kFrameValid) {
          err = kErrBadAnswerFrame;
        } else if (control & wire::kBitValidation) {
          LastAnswer = answer;
          err = SameCommand(answer, PendingReadFrame) ? Need(mAE)->DecodeAnswer(LastAnswer)
                                                      : SetError(kErrOtherRequest, "");
        } else if (!SameCommand(answer, PendingReadFrame) || !EchoesRequest(answer, PendingReadFrame)) {
          // Another request's answer (this one was lost on the line): taken
          // for this read it would hand over another block's bytes.
          err = kErrOtherRequest;
        }
        // A whole frame that carries another number of bytes than were asked
        // for (noise made up the rest) is no answer to this read: its trailer
        // is no data.
        if (err == 0 && result == wire::kFrameValid &&
            wire::DataSize(answer[wire::kOffSize]) != static_cast<size_t>(data_length))
          err = kErrBadAnswerFrame;
        // The data part. A checked frame too short to hold the bytes asked
        // for is no answer to this read: it fails the attempt.
        if (answer.size() >= wire::kOffData + static_cast<size_t>(data_length)) {
          tb = ZrpString().MidTB(answer, static_cast<int32_t>(wire::kOffData), data_length);
        } else if (err == 0) {
          err = kErrBadAnswerFrame;
        }
        if (err == 0) {
          answers_.ReadAnswered(answer[wire::kOffControl]);
          break;
        }
      }

      const int32_t waiting = Need(Com)->InBufferCount();
      if (waiting > 0) {
        LastReadFull = Variant(Need(Com)->GetInput(std::min(waiting, expected)));
        err = kErrBytesLeft;
        tb = Need(Com)->GetInput(0);
        (void)CheckAnswerFrame(tb, false);
      }
      ++attempts;
      if (attempts >= max_read_error_) {
        Need(mAE)->ZRPError = true;
        break;
      }
      CurrentPlatform().SleepMs(kReadRetryPauseMs);
      answers_.ReadResent(NoteDeparture(PendingReadFrame));
      (void)Need(Com)->ComEnvoi(PendingReadFrame, true);
      PendingReadTime = MorvixStandard().GetTime();
      Need(mAE)->ZRPError = true;
    }

    if (err == 0) {
      Need(mAE)->ZRPError = false;
      if (Supplied(NextSendTB) && attempts > 0 && read_late_check_) {
        // The device took the next frame before the re-sent pending one.
        TB next = *NextSendTB;
        (void)NoteDeparture(next);
        answers_.NextReadResent();
        (void)Need(Com)->ComEnvoi(next, true);
      }
    }
    Need(mAE)->AE_TimeOut = false;
    answers_.ReadChecked(err);
    if (err != 0) {
      if (err == kErrAnswerTimeOut) Need(mAE)->AE_TimeOut = true;
      err = SetError(err, "");
    }
    ReadPending = false;
    return err;
  } catch (const RuntimeError& e) {
    ReadPending = false;
    answers_.ReadRaised(e.number());
    return SetError(e.number(), "");
  }
}

}  // namespace brevlink
