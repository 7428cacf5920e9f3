// Pending answers: a write-type frame that asks for an acknowledgement, and
// every read frame, stay pending until their check. The checks hold the whole
// waiting, checking and retrying; with late checking the check runs only when
// the next frame of its kind has gone out.
#include <algorithm>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/checked_math.h"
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
  if (writes && WritePending) {
    SettledWriteStatus = CheckWritePendingAnswer(nullptr);
    SettledWriteFailed = WriteCheckFailed;
    WriteSettled = true;
  }
  if (reads && ReadPending) {
    TB data;
    SettledReadStatus = CheckReadPendingAnswer(data, nullptr);
    SettledReadFailed = ReadCheckFailed;
    SettledReadTB = data;
    ReadSettled = true;
  }
}

int32_t Protocole::CheckWritePendingAnswer(const TB* NextSendTB) {
  if (!WritePending) {
    if (!WriteSettled) return 0;
    WriteSettled = false;
    WriteCheckFailed = SettledWriteFailed;
    return SettledWriteStatus;
  }
  const auto keep_alive = weak_from_this().lock();
  try {
    const int64_t limit = PendingWriteFrame[wire::kOffControl] == kReadAutoErrorControl ? ReadAutoErrorTimeOut
                                                                                        : WriteTimeOut;
    if (!write_late_check_) Need(Com)->WaitMinForNChar(kAck);

    int32_t attempts = 0;
    int32_t err = 0;
    for (;;) {
      err = 0;
      // Wait for the 16 bytes. The count is looked at before the clock, so
      // an acknowledgement that is in before the limit always counts.
      while (Need(Com)->InBufferCount() < kAck && err == 0) {
        const int64_t elapsed = MorvixStandard().GetTimeDiff(PendingWriteTime);
        if (elapsed > limit && Need(Com)->InBufferCount() < kAck) err = kErrAnswerTimeOut;
        ProcessPendingEvents();
        if (err == 0)
          (void)Need(Com)->WaitForInput(
              kAck, std::clamp<int64_t>(limit - elapsed + 1, 1, HasEventPump() ? kEventSliceMs : limit + 1));
      }

      if (err == 0) {
        TB answer = Need(Com)->GetInput(kAck);
        if (CheckAnswerFrame(answer, false) != wire::kFrameValid) {
          err = kErrBadAnswerFrame;
        } else if (answer[kOffValidation] != 0 && PendingWriteFrame[wire::kOffControl] != kReadAutoErrorControl) {
          // Byte 6 is also the report's error count: for the status request
          // that count is the answer asked for, so it is decoded, not refused.
          err = kErrNotValidated;
        } else {
          LastAnswer = answer;
          Need(mAE)->ZRPError = false;
          err = SameCommand(answer, PendingWriteFrame) ? Need(mAE)->DecodeAnswer(LastAnswer)
                                                       : kErrOtherRequest;
        }
      }
      if (err == 0) break;

      ++attempts;
      if (attempts >= max_write_error_) {
        Need(mAE)->ZRPError = true;
        break;
      }
      CurrentPlatform().SleepMs(kWriteRetryPauseMs);
      (void)Need(Com)->ComEnvoi(PendingWriteFrame, true);
      ++WriteResends;
      PendingWriteTime = MorvixStandard().GetTime();
    }

    WriteCheckFailed = err != 0;
    if (err != 0) {
      err = SetError(err, "");
    } else if (Supplied(NextSendTB) && attempts > 0 && write_late_check_) {
      // The device took the next frame before the re-sent pending one.
      TB next = *NextSendTB;
      (void)Need(Com)->ComEnvoi(next, true);
    }
    WritePending = false;
    Need(mAE)->ZRPError = err != 0;
    Need(mAE)->AE_TimeOut = err == kErrAnswerTimeOut;
    return err;
  } catch (const RuntimeError& e) {
    WritePending = false;
    WriteCheckFailed = true;
    return SetError(e.number(), "");
  }
}

int32_t Protocole::CheckReadPendingAnswer(TB& tb, const TB* NextSendTB) {
  if (!ReadPending) {
    if (!ReadSettled) return 0;
    ReadSettled = false;
    ReadCheckFailed = SettledReadFailed;
    tb = SettledReadTB;
    return SettledReadStatus;
  }
  const auto keep_alive = weak_from_this().lock();
  try {
    const uint8_t control = PendingReadFrame[wire::kOffControl];
    const auto data_length = static_cast<int32_t>(wire::DataSize(PendingReadFrame[wire::kOffLength]));
    const int32_t expected = data_length + static_cast<int32_t>(wire::kOverhead);
    int64_t limit = 0;
    if (control & wire::kBitFlag2) {
      limit = ReadSeqTimeOut;
    } else if (control & wire::kBitValidation) {
      limit = ReadAutoErrorTimeOut;
    } else {
      limit = checked::Add(checked::Mul(ReadCharTimeOut, expected), ReadBaseTimeOut);
    }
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
        const size_t head = expected != kAck ? AcknowledgementAt(answer) : kNoAck;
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
        if (err == 0) break;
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
      (void)Need(Com)->ComEnvoi(PendingReadFrame, true);
      PendingReadTime = MorvixStandard().GetTime();
      Need(mAE)->ZRPError = true;
    }

    if (err == 0) {
      Need(mAE)->ZRPError = false;
      if (Supplied(NextSendTB) && attempts > 0 && read_late_check_) {
        // The device took the next frame before the re-sent pending one.
        TB next = *NextSendTB;
        (void)Need(Com)->ComEnvoi(next, true);
      }
    }
    Need(mAE)->AE_TimeOut = false;
    ReadCheckFailed = err != 0;
    if (err != 0) {
      if (err == kErrAnswerTimeOut) Need(mAE)->AE_TimeOut = true;
      err = SetError(err, "");
    }
    ReadPending = false;
    return err;
  } catch (const RuntimeError& e) {
    ReadPending = false;
    ReadCheckFailed = true;
    return SetError(e.number(), "");
  }
}

}  // namespace brevlink
