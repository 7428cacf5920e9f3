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
#include "shell/deadline.h"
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
    // What is in before this frame is handed over cannot be its answer.
    const int32_t before = flush ? 0 : Need(Com)->InBufferCount();
    const PendingAnswerState::WriteSend send = answers_.WriteGoesOut(NoteDeparture(Frame), before);
    (void)Need(Com)->ComEnvoi(Frame, flush);
    int32_t status = CheckWritePendingAnswer(&Frame);
    const bool acknowledged = (Frame[wire::kOffControl] & wire::kBitValidation) != 0;
    answers_.WriteSent(send, acknowledged);
    if (acknowledged) {
      WritePending = true;
      PendingWriteFrame = Frame;
      PendingWriteTime = MorvixStandard().GetTime();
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
  answers_.AssumeWriteFailed();  // until its own check says otherwise
  status = SendWriteFrame(Frame);
  if (WritePending) status = CheckWritePendingAnswer(nullptr);
  return status;
}

int32_t Protocole::SendReadFrame(TB& tb, TB& Frame) {
  const auto keep_alive = weak_from_this().lock();
  try {
    SettlePendingAnswers(true, false);
    const int64_t seq = NoteDeparture(Frame).seq;
    (void)Need(Com)->ComEnvoi(Frame, !ReadPending);
    answers_.ReadGoesOut();
    int32_t status = CheckReadPendingAnswer(tb, &Frame);
    answers_.ReadSent(seq);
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
    answers_.LastCommandUnknown();
    (void)NoteDeparture(Frame);
    (void)Need(Com)->ComEnvoi(Frame, true);
    const uint8_t control = Frame[wire::kOffControl];
    const int64_t limit = (control & wire::kBitFlag1) ? WriteTimeOut : FullCopyTimeOut;
    Need(Com)->WaitMinForNChar(kAck);

    int32_t status = 0;
    std::string_view label = kNoFailure;
    TB answer;
    if (control & (wire::kBitValidation | wire::kBitFlag1)) {
      // The time helper's stopwatch decides; the deadline only sizes the waits.
      ZrpTime().ResetTime();
      const Deadline due(limit);
      while (Need(Com)->InBufferCount() < kAck && label == kNoFailure) {
        ProcessPendingEvents();
        if (ZrpTime().CompareTime(limit)) label = kLabelTimeOut;
        ProcessPendingEvents();
        if (label == kNoFailure) (void)Need(Com)->WaitForInput(kAck, due.Slice());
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
    answers_.LastCommandUnknown();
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
        // No events here: the thread blocks on the port until the bytes are
        // in or the limit has passed.
        ZrpTime().ResetTime();
        const Deadline head_due(ReadSeqTimeOut);
        while (Need(Com)->InBufferCount() < need && label == kNoFailure) {
          if (ZrpTime().CompareTime(ReadSeqTimeOut)) {
            label = kLabelTimeOut;
          } else {
            (void)Need(Com)->WaitForInput(need, head_due.Slice(false));
          }
        }
        TB header;
        if (label == kNoFailure) {
          header = Need(Com)->GetInput(kInfoHeader);
          need = static_cast<int32_t>(wire::DataSize(header[wire::kOffSize]) + wire::kOverhead) - kInfoHeader;
          ZrpTime().ResetTime();
          const Deadline rest_due(kInfoRestTimeOutMs);
          while (Need(Com)->InBufferCount() < need && label == kNoFailure) {
            if (ZrpTime().CompareTime(kInfoRestTimeOutMs)) {
              label = kLabelTimeOut;
            } else {
              (void)Need(Com)->WaitForInput(need, rest_due.Slice(false));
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
