// The four exchanges behind the device commands. Writes and reads leave the
// waiting and retrying to the pending-answer checks; a copy waits for its one
// acknowledgement itself, and an information request for its answer of any
// length.
#include <algorithm>
#include <string_view>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/platform.h"

namespace brevlink {

namespace {

// Pause before an information request is sent again.
constexpr int64_t kInfoRetryPauseMs = 250;
// Limit for the rest of an information answer once its header is in.
constexpr int64_t kInfoRestTimeOutMs = 2000;
constexpr int32_t kInfoHeader = 3;

// How the copy and information exchanges name a failed attempt; each turns
// into its number at the end.
constexpr std::string_view kNoFailure = "";
constexpr std::string_view kLabelTimeOut = "TimeOut";
constexpr std::string_view kLabelCrc = "CRC Incorrect";
constexpr std::string_view kLabelValidation = "Validation Incorrecte";
constexpr std::string_view kLabelOtherRequest = "Repond à quelqu'un d'autre";

// Clears AE_TimeOut, then reports the number of a failed attempt's label
// (AE_TimeOut set again for a time-out); any other label leaves `status`.
int32_t ReportLabel(Protocole& p, std::string_view label, int32_t status) {
  Need(p.mAE)->AE_TimeOut = false;
  if (label == kLabelCrc) return p.SetError(kErrBadAnswerFrame, "");
  if (label == kLabelOtherRequest) return p.SetError(kErrOtherRequest, "");
  if (label == kLabelTimeOut) {
    status = p.SetError(kErrAnswerTimeOut, "");
    Need(p.mAE)->AE_TimeOut = true;
  }
  return status;
}

// Milliseconds left of `limit` since `start` on the thread's clock, at least 1.
int64_t Left(int64_t start, int64_t limit) { return std::max<int64_t>(limit - (CurrentPlatform().NowMs() - start), 1); }

}  // namespace

int32_t Protocole::SendWriteFrame(TB& Frame) {
  const auto keep_alive = weak_from_this().lock();
  try {
    // A late read's answer still due is collected first: this frame's send
    // may flush it away, and its acknowledgement would land among the
    // read's bytes. (Likewise for a read behind a pending write.)
    SettlePendingAnswers(false, true);
    // No flush while an acknowledgement is pending: it may be on its way in.
    const bool flush = !WritePending;
    const int16_t last_command = last_command_seen_;
    // What is in before this frame is handed over cannot be its answer.
    const int32_t before = flush ? 0 : Need(Com)->InBufferCount();
    const int64_t sent_ms = NoteDeparture(Frame);
    const int64_t seq = frames_out_;
    (void)Need(Com)->ComEnvoi(Frame, flush);
    const int64_t taken_before = taken_;
    next_resent_ms_ = -1;
    check_flushed_ = false;
    int32_t status = CheckWritePendingAnswer(&Frame);
    last_command_seen_ = -1;  // this frame went out after whatever was checked
    if (Frame[wire::kOffControl] & wire::kBitValidation) {
      WritePending = true;
      PendingWriteFrame = Frame;
      PendingWriteTime = MorvixStandard().GetTime();
      PendingWriteLastCommand = last_command;
      pending_write_seq_ = next_resent_ms_ >= 0 ? frames_out_ : seq;
      if (next_resent_ms_ >= 0) {
        // The check sent this frame again after clearing the input.
        PendingWriteSentMs = next_resent_ms_;
        PendingWriteStale = 0;
      } else {
        PendingWriteSentMs = sent_ms;
        PendingWriteStale =
            check_flushed_ ? 0 : std::max<int32_t>(0, before - static_cast<int32_t>(taken_ - taken_before));
      }
      if (!write_late_check_) status = CheckWritePendingAnswer(nullptr);
    }
    return status;
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

int32_t Protocole::SendWriteFrameAwaited(TB& Frame) {
  int32_t status = CheckWritePendingAnswer(nullptr);
  if (status != 0) return status;
  WriteCheckFailed = true;  // until its own check says otherwise
  status = SendWriteFrame(Frame);
  if (WritePending) status = CheckWritePendingAnswer(nullptr);
  return status;
}

int32_t Protocole::SendReadFrame(TB& tb, TB& Frame) {
  const auto keep_alive = weak_from_this().lock();
  try {
    SettlePendingAnswers(true, false);
    (void)NoteDeparture(Frame);
    const int64_t seq = frames_out_;
    (void)Need(Com)->ComEnvoi(Frame, !ReadPending);
    next_read_resent_ = false;
    int32_t status = CheckReadPendingAnswer(tb, &Frame);
    last_command_seen_ = -1;  // this frame went out after whatever was checked
    pending_read_seq_ = next_read_resent_ ? frames_out_ : seq;
    ReadPending = true;
    PendingReadFrame = Frame;
    PendingReadTime = MorvixStandard().GetTime();
    if (!read_late_check_) status = CheckReadPendingAnswer(tb, nullptr);
    return status;
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

int32_t Protocole::SendCopyFrame(TB& Frame) {
  const auto keep_alive = weak_from_this().lock();
  try {
    // The send flushes the input: a late answer still pending would be
    // thrown away, and the next one of its kind taken in its place.
    SettlePendingAnswers();
    last_command_seen_ = -1;
    (void)NoteDeparture(Frame);
    (void)Need(Com)->ComEnvoi(Frame, true);
    const uint8_t control = Frame[wire::kOffControl];
    const int64_t limit = (control & wire::kBitFlag1) ? WriteTimeOut : FullCopyTimeOut;
    Need(Com)->WaitMinForNChar(kAck);

    int32_t status = 0;
    std::string_view label = kNoFailure;
    TB answer;
    if (control & (wire::kBitValidation | wire::kBitFlag1)) {
      ZrpTime().ResetTime();
      const int64_t start = CurrentPlatform().NowMs();
      while (Need(Com)->InBufferCount() < kAck && label == kNoFailure) {
        ProcessPendingEvents();
        if (ZrpTime().CompareTime(limit)) label = kLabelTimeOut;
        ProcessPendingEvents();
        if (label == kNoFailure)
          (void)Need(Com)->WaitForInput(
              kAck, HasEventPump() ? std::min(Left(start, limit), kEventSliceMs) : Left(start, limit));
      }
      if (label == kNoFailure) {
        const bool both = (control & wire::kBitValidation) && (control & wire::kBitFlag1);
        answer = ZrpString().MidTB(Need(Com)->GetInput(both ? kAck : 0), 0, kAck);
        if (CheckAnswerFrame(answer, false) != wire::kFrameValid) {
          label = kLabelCrc;
        } else if (answer[kOffValidation] != 0) {
          label = kLabelValidation;
        } else {
          LastAnswer = answer;
          Need(mAE)->ZRPError = false;
          if (SameCommand(answer, Frame)) {
            status = Need(mAE)->DecodeAnswer(LastAnswer);
          } else {
            label = kLabelOtherRequest;
          }
        }
      }
      // One attempt only: a copy is never sent twice.
      Need(mAE)->ZRPError = label != kNoFailure;
    }

    status = ReportLabel(*this, label, status);
    if (label == kLabelValidation) {
      // The device's own report says why it refused the copy, and the
      // reason it names is the status. A report that names none still
      // leaves the copy undone: that is reported as the refusal itself.
      // Never sent again: a copy is not idempotent.
      LastAnswer = answer;
      status = Need(mAE)->DecodeAnswer(LastAnswer);
      if (status == 0) status = SetError(kErrNotValidated, "");
    }
    return status;
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

int32_t Protocole::SendInfoFrame(TB& tb, TB& Frame, bool WaitAnswer) {
  const auto keep_alive = weak_from_this().lock();
  try {
    SettlePendingAnswers();  // as for a copy
    last_command_seen_ = -1;
    (void)NoteDeparture(Frame);
    (void)Need(Com)->ComEnvoi(Frame, true);
    int32_t attempts = 0;
    int32_t status = 0;
    std::string_view label = kNoFailure;

    if (WaitAnswer) {
      Need(Com)->WaitMinForNChar(kAck);
      for (;;) {
        label = kNoFailure;
        int32_t need = kInfoHeader;
        ZrpTime().ResetTime();
        int64_t start = CurrentPlatform().NowMs();
        // No events here: the thread blocks on the port until the bytes are
        // in or the limit has passed.
        while (Need(Com)->InBufferCount() < need && label == kNoFailure) {
          if (ZrpTime().CompareTime(ReadSeqTimeOut)) {
            label = kLabelTimeOut;
          } else {
            (void)Need(Com)->WaitForInput(need, Left(start, ReadSeqTimeOut));
          }
        }
        TB header;
        if (label == kNoFailure) {
          header = Need(Com)->GetInput(kInfoHeader);
          need = static_cast<int32_t>(wire::DataSize(header[wire::kOffSize]) + wire::kOverhead) - kInfoHeader;
          ZrpTime().ResetTime();
          start = CurrentPlatform().NowMs();
          while (Need(Com)->InBufferCount() < need && label == kNoFailure) {
            if (ZrpTime().CompareTime(kInfoRestTimeOutMs)) {
              label = kLabelTimeOut;
            } else {
              (void)Need(Com)->WaitForInput(need, Left(start, kInfoRestTimeOutMs));
            }
          }
        }
        if (label == kNoFailure) {
          TB answer = ZrpString().CatTB(header, Need(Com)->GetInput(0));
          const bool valid = CheckAnswerFrame(answer, false) == wire::kFrameValid;
          if (!valid) {
            label = kLabelCrc;
          } else if ((Frame[wire::kOffControl] & wire::kBitValidation) && answer.size() == wire::kAckSize) {
            LastAnswer = answer;
            if (SameCommand(answer, Frame)) {
              status = Need(mAE)->DecodeAnswer(LastAnswer);
            } else {
              label = kLabelOtherRequest;
            }
          }
          LastReadFull = Variant(answer);
          // A bad frame may be too short to hold a data part; the attempt has
          // failed anyway and the data keeps its former value.
          if (answer.size() > wire::kOffSize) {
            const auto m = static_cast<int32_t>(wire::DataSize(answer[wire::kOffSize]));
            if (answer.size() >= wire::kOffData + static_cast<size_t>(m)) {
              tb = ZrpString().MidTB(answer, static_cast<int32_t>(wire::kOffData), m);
            }
          }
        }

        if (label == kNoFailure) {
          Need(mAE)->ZRPError = false;
          break;
        }
        ++attempts;
        if (attempts >= max_read_error_) {
          status = SetError(kErrAnswerTimeOut, "");
          Need(mAE)->ZRPError = true;
          break;
        }
        CurrentPlatform().SleepMs(kInfoRetryPauseMs);
        (void)NoteDeparture(Frame);
        (void)Need(Com)->ComEnvoi(Frame, true);
        Need(mAE)->ZRPError = true;
      }
    }

    return ReportLabel(*this, label, status);
  } catch (const RuntimeError& e) {
    return SetError(e.number(), "");
  }
}

}  // namespace brevlink
