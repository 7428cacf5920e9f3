// Resilient writes and reads: the block goes through the copy engine in
// pieces sized by FrameSizer; a failed piece is followed by a
// resynchronisation and the transfer goes on from the first byte not
// confirmed. See resilient_transfer.h for what counts as confirmed.
#include "transfer/resilient_transfer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/platform.h"
#include "shell/runtime_error.h"
#include "transfer/extend_protocole.h"
#include "transfer/resilient_frame_size.h"
#include "transfer/resilient_line.h"
#include "transfer/resilient_stream.h"
#include "transfer/transfer_steps.h"

namespace brevlink {

using namespace transfer;

namespace {

// The resume budget is counted per block of this many bytes of the transfer.
constexpr int64_t kBudgetBlock = kWriteChunk;
// The device number that addresses every device; none of them answers.
constexpr uint8_t kBroadcast = 255;
// The verify compares and mends chunks of this many bytes.
constexpr int64_t kVerifyChunk = kWriteChunk;
// A read request's bytes on the line.
constexpr int32_t kReadRequest = 13;
// What a frame sent on its own costs beyond its bytes and its answer's: the
// device's turnaround and the host's own turn, in ms.
constexpr double kAloneMs = 0.5;
// Beyond the line time of a read's exchange, what its answer may take: the
// device's turnaround and the host's scheduling.
constexpr int64_t kArriveMarginMs = 30;
// A pause within an answer, beyond two character times, that shows it is
// not coming whole.
constexpr int64_t kAnswerQuietMs = 2;
// Frames written on their own, and acknowledged, before the write time-out
// follows what they took; the margin it keeps beyond twice the longest.
constexpr int32_t kAnsweredToCut = 4;
// The device's turnaround before it answers a frame, and what the host's
// scheduling may add before a streamed acknowledgement counts as late.
constexpr double kDeviceTurnaroundMs = 0.2;
constexpr double kLateSlackMs = 1.5;
// Failures in a row that a write stream goes on after: an answer in time is
// this frame's, and the device has cleared its count with it.
constexpr int kStreamFailuresInRow = 4;
// Spoilt read answers in a row, each whole, that a read stream asks for
// again behind the request in flight.
constexpr int kReadFailuresInRow = 4;
constexpr int64_t kAnswerCutMarginMs = 30;

int64_t Frames(int64_t bytes, int64_t frame) { return (bytes + frame - 1) / frame; }

// The next piece of the `rest` bytes left, as the sizer has it: its length,
// the frame size it goes in (`chunk` while streaming), and its first frame.
struct Piece {
  int64_t len;
  int32_t frame_size;
  int64_t frame;
};

Piece NextPiece(const FrameSizer& sizer, int64_t rest, int32_t chunk) {
  const bool streaming = sizer.streaming();
  const int64_t len = streaming ? sizer.StreamBytes(rest) : std::min<int64_t>(sizer.size(), rest);
  const int32_t frame_size = streaming ? chunk : sizer.size();
  return Piece{len, frame_size, std::min<int64_t>(frame_size, len)};
}

// Reads checked late while it lives (late answers allowed); off after.
class ReadLateScope {
 public:
  explicit ReadLateScope(Protocole& p) : p_(p) { p_.ReadLateCheck(true); }
  ~ReadLateScope() {
    (void)p_.DrainPendingAnswers(false, true);
    p_.ReadLateCheck(false);
  }
  ReadLateScope(const ReadLateScope&) = delete;
  ReadLateScope& operator=(const ReadLateScope&) = delete;

 private:
  Protocole& p_;
};

// Writes checked late while it lives, each acknowledgement given
// `timeout_ms`; the pending one is settled within it before everything is
// put back.
class WriteLateScope {
 public:
  WriteLateScope(Protocole& p, int32_t timeout_ms) : p_(p), held_timeout_(p.WriteTimeOut) {
    p_.WriteTimeOut = std::min(timeout_ms, held_timeout_);
    p_.WriteLateCheck(true);
  }
  ~WriteLateScope() {
    (void)p_.CheckWritePendingAnswer();
    p_.WriteLateCheck(false);
    p_.WriteTimeOut = held_timeout_;
  }
  // Settles the pending acknowledgement without waiting for it: after an
  // answer out of step, its own has most likely been taken already, and the
  // resynchronisation drops what still comes.
  void DropPending() {
    const int32_t timeout = p_.WriteTimeOut;
    p_.WriteTimeOut = 0;
    (void)p_.CheckWritePendingAnswer();
    p_.WriteTimeOut = timeout;
  }
  WriteLateScope(const WriteLateScope&) = delete;
  WriteLateScope& operator=(const WriteLateScope&) = delete;

 private:
  Protocole& p_;
  int32_t held_timeout_;
};

class Run {
 public:
  Run(Protocole& p, uint8_t location, int32_t address, int64_t total, const ResilientOptions& o)
      : p_(p), location_(location), address_(address), total_(total), o_(o), hold_(p, o.answer_timeout_ms) {
    chars_per_ms_ = std::max<int32_t>(Held(p.Com)->BaudRate(), 1) / 10000.0;
  }

  ResilientResult& result() { return r_; }

  // Writes data[from, to); false once the transfer has ended in a failure.
  bool WriteRange(const TB& data, int64_t from, int64_t to, int32_t max_address, bool main) {
    // A write that is read back after may go on from a failed late piece's
    // acknowledged chunks: if a frame lost whole shifted them, the read-back
    // finds the chunk and mends it. Those chunks are not counted as
    // confirmed until then.
    const bool read_back = o_.verify;
    // Read back after, the write streams its own frames: what a shifted
    // acknowledgement hides, the read-back finds.
    if (read_back && p_.LateAnswerAllowed() && p_.Equipement != kBroadcast) return StreamWrite(data, from, to, main);
    FrameSizer sizer(kWriteChunk, o_.smallest_frame, read_back);
    sizer.Line(chars_per_ms_, kAck, kAloneMs * chars_per_ms_);
    int64_t pos = from;
    while (pos < to) {
      const auto [len, frame_size, frame] = NextPiece(sizer, to - pos, kWriteChunk);
      TB piece(data.data() + pos, static_cast<size_t>(len));
      hold_.BeginPiece(pos, len, main ? total_ : 0);
      const int64_t began = CurrentPlatform().NowMs();
      const int32_t status = p_.Extend->CopyTBToZRPData(location_, At(pos), piece, max_address, false, 1);
      if (status == 0 && len <= frame) Answered(CurrentPlatform().NowMs() - began);
      const bool late = len > kLateCheckThreshold && p_.LateAnswerAllowed();
      int64_t confirmed = len;
      int64_t acknowledged = len;
      int64_t sent = len;
      // The engine counts a chunk done when the next one is out; checked
      // late, its acknowledgement was checked one chunk before that.
      int64_t checked = len;
      if (status != 0) {
        const int64_t done = hold_.EngineDone(len, frame);
        checked = late ? std::max<int64_t>(0, done - frame) : done;
        // Checked late, no acknowledgement of a failed piece is sure; the
        // engine counts a chunk done once the next one is out, before its
        // own acknowledgement is checked.
        confirmed = late ? 0 : done;
        acknowledged = late && read_back ? std::max<int64_t>(0, done - frame) : confirmed;
        sent = std::min(len, done + frame);
      }
      Sent(write_high_, pos, sent, frame, frame_size, true);
      sizer.Exposed(sent + Frames(sent, frame) * (12 + kAck));
      if (main) r_.acknowledged = std::max(r_.acknowledged, pos + checked);
      if (main && acknowledged > confirmed) unsure_from_ = std::min(unsure_from_, pos + confirmed);
      pos += acknowledged;
      const int32_t clean = late && !read_back ? 0 : static_cast<int32_t>(acknowledged / frame);
      if (!Settle(sizer, pos, Piece{len, frame_size, frame}, status, clean, main)) return false;
    }
    return true;
  }

  // Writes [from, to) as a stream of frames, each sent before the
  // acknowledgement of the one before is checked, in frames sized to the
  // error rate seen; a frame that fails goes again right behind the one in
  // flight, so that the line stays busy. Only for a write that is read back:
  // a frame lost whole shifts the acknowledgements after it by one, and
  // although a late one is taken for that (see StreamWriteFrames), none of
  // them counts as confirmed before the read-back matched. False once the
  // transfer has ended.
  bool StreamWrite(const TB& data, int64_t from, int64_t to, bool main) {
    if (main) unsure_from_ = std::min(unsure_from_, from);
    StreamPlan plan(from, to);
    while (!plan.complete()) {
      const int32_t status = StreamWriteFrames(data, plan, main);
      if (status == 0) continue;
      if (!IsLineFailure(status)) return End(status);
      if (!Resume(plan.done_to(), status)) return false;
      plan.Restart();
    }
    return true;
  }

  // Streams write frames of `plan` until it is complete or a failure the
  // stream cannot mend by itself: several in a row. An acknowledgement later
  // than the line explains counts as a failure (the frame before it may have
  // been lost whole, and this one answer the frame behind it): not credited,
  // its frame goes again. After a frame lost whole every acknowledgement
  // comes that late, and the stream ends. A host that only looked late is
  // not taken for a late line (see the checks in the loop).
  int32_t StreamWriteFrames(const TB& data, StreamPlan& plan, bool main) {
    const int32_t n = BestStreamFrame(write_rate_.PerByte(), kWriteChunk, std::min(o_.smallest_frame, kWriteChunk),
                                      kAck, kAck + kAloneMs * chars_per_ms_);
    if (main) r_.frame_sizes.insert(n);
    const double char_ms = 1 / chars_per_ms_;
    // An acknowledgement is complete when the frame ahead of this one and
    // this one have gone out and the device has answered: twice that line
    // time, twice the most an acknowledgement came after its due time so
    // far (what the device and the host really took beyond the line), and
    // a margin of 30 ms for a device or host slower than seen yet.
    const double line_ms = 2 * (2.0 * (n + 12) + kAck) * char_ms;
    const auto timeout =
        static_cast<int32_t>(std::ceil(line_ms + 2 * stream_ack_late_ms_)) + static_cast<int32_t>(kAnswerCutMarginMs);
    WriteLateScope late(p_, timeout);
    DepartureModel line(char_ms);
    std::optional<Span> pending;
    double pending_due = 0;
    int failures_in_row = 0;
    for (;;) {
      const std::optional<Span> out = plan.Next(n);
      int32_t status = 0;
      double due = 0;
      // The pending acknowledgement already in before the next frame is
      // handed over cannot be that frame's, however late the host looks;
      // nor can it be when that frame's own is in right after it was taken.
      bool in_before = false, next_in = false;
      if (out) {
        TB frame(data.data() + out->at, static_cast<size_t>(out->len));
        in_before = pending && Held(p_.Com)->InBufferCount() >= kAck;
        due = line.Handed(static_cast<double>(CurrentPlatform().NowMs()), out->len + 12, kAck, kDeviceTurnaroundMs);
        status = p_.WWrite(0, 0, 0, 1, location_, At(out->at), 1, frame);
        next_in = pending && Held(p_.Com)->InBufferCount() >= kAck;
        write_rate_.Exposed(static_cast<double>(out->len + 12 + kAck));
        Sent(write_high_, out->at, out->len, out->len, static_cast<int32_t>(out->len), false);
      } else if (pending) {
        status = p_.CheckWritePendingAnswer();
      } else {
        return 0;
      }
      const auto now = static_cast<double>(CurrentPlatform().NowMs());
      if (!pending) {
        if (status != 0 && !WriteOwed()) return status;  // the frame did not go out
        pending = out;
        pending_due = due;
        continue;
      }
      // Complete no sooner than the frame behind it could have been answered,
      // less 0.4 of that frame's line time: the answer of that frame, the
      // pending one lost whole. That frame's due time counts from when it
      // was handed over, so a host that handed it late does not take its
      // own delay for the line's.
      // A good acknowledgement in well before its due time: the link does not
      // pace its bytes (or the clock runs its own way), and the times say
      // nothing for the rest of the transfer.
      if (status == 0 && now + kLateSlackMs < pending_due - 0.5 * static_cast<double>(pending->len + 12) * char_ms)
        unpaced_ = true;
      const bool in_time = !out || unpaced_ || in_before || next_in ||
                           now <= due - 0.4 * static_cast<double>(out->len + 12) * char_ms + kLateSlackMs;
      if (status == 0 && !p_.AnswerState().write_check_failed() && in_time) {
        plan.Passed(*pending);
        failures_in_row = 0;
        stream_ack_late_ms_ = std::max(stream_ack_late_ms_, now - pending_due);
        if (main) {
          r_.acknowledged = std::max(r_.acknowledged, plan.done_to());
          // How far the writing got, as the engine's own progress would show it.
          hold_.ShowProgress(plan.done_to(), total_);
        }
        Notify(plan.done_to(), n, !main);
      } else {
        if (status != 0 && !IsLineFailure(status)) return status;
        write_rate_.Spoilt();
        plan.Failed(*pending);
        if (++failures_in_row >= kStreamFailuresInRow) {
          late.DropPending();
          return status != 0 ? status : kErrOtherRequest;
        }
      }
      pending = out;
      pending_due = due;
    }
  }

  // Reads [from, to) of the block into `out` (appended); false once the
  // transfer has ended in a failure. Where late answers are allowed the
  // layer streams the frames itself (StreamRead); elsewhere through the
  // copy engine, a piece at a time.
  bool ReadRange(int64_t from, int64_t to, TB& out, bool main) {
    if (p_.LateAnswerAllowed()) return StreamRead(from, to, out, main);
    FrameSizer sizer(kReadChunk, o_.smallest_frame, true);
    sizer.Line(chars_per_ms_, kReadRequest, kAloneMs * chars_per_ms_);
    int64_t pos = from;
    while (pos < to) {
      const auto [len, frame_size, frame] = NextPiece(sizer, to - pos, kReadChunk);
      hold_.BeginPiece(pos, len, main ? total_ : 0);
      TB got;
      int32_t status = p_.Extend->CopyZRPDataToTB(got, location_, At(pos), static_cast<int32_t>(len), false, 1);
      int64_t confirmed = len;
      if (status == 0 && static_cast<int64_t>(got.size()) != len) status = kErrBadAnswerFrame;
      if (status != 0) {
        // The bytes handed back after a failure are the piece's start, in
        // whole answers.
        const auto n = static_cast<int64_t>(got.size());
        confirmed = n <= len ? n - n % frame : 0;
      }
      out.bytes().insert(out.bytes().end(), got.bytes().begin(), got.bytes().begin() + confirmed);
      const int64_t sent = status == 0 ? len : std::min(len, confirmed + frame);
      Sent(read_high_, pos, sent, frame, frame_size, main);
      sizer.Exposed(sent + Frames(sent, frame) * (12 + kReadRequest));
      pos += confirmed;
      const auto clean = static_cast<int32_t>(confirmed / frame);
      if (!Settle(sizer, pos, Piece{len, frame_size, frame}, status, clean, main)) return false;
    }
    return true;
  }

  // Reads [from, to) as a stream of read requests, each sent before the
  // answer to the one before is checked, in frames sized to the error rate
  // seen. An answer that fails costs little: a spoilt one is asked for again
  // right behind the request in flight; after one out of step the answer to
  // the request already behind it is kept when it passes and the failed one
  // is asked for again on its own; only when that does not work out does
  // the layer resynchronise. Each answer repeats its request, so an answer
  // is never taken for another. False once the transfer has ended.
  bool StreamRead(int64_t from, int64_t to, TB& out, bool main) {
    StreamPlan plan(from, to);
    while (!plan.complete()) {
      const int32_t n = BestStreamFrame(read_rate_.PerByte(), kReadChunk, std::min(o_.smallest_frame, kReadChunk),
                                        kReadRequest, kReadRequest + kAloneMs * chars_per_ms_);
      const int32_t status = StreamReadFrames(plan, n, out, main);
      if (status == 0) continue;
      if (!IsLineFailure(status)) return End(status);
      if (!Resume(plan.done_to(), status)) return false;
      plan.Restart();
    }
    return true;
  }

  // Streams read requests of `n` bytes from `plan` until it is complete or
  // a failure the stream cannot mend by itself.
  int32_t StreamReadFrames(StreamPlan& plan, int32_t n, TB& out, bool main) {
    if (main) r_.frame_sizes.insert(n);
    ReadLateScope late(p_);
    TB chunk;
    std::optional<Span> pending;  // the request sent whose answer is not yet checked
    int failures_in_row = 0;
    auto deliver = [&](const Span& s, const TB& bytes) {
      plan.Passed(s, std::vector<uint8_t>(bytes.begin(), bytes.begin() + s.len));
      const std::vector<uint8_t> ready = plan.TakeReady();
      out.bytes().insert(out.bytes().end(), ready.begin(), ready.end());
      if (main) Confirmed(plan.done_to());
      Notify(plan.done_to(), n, !main);
    };
    auto good = [&](int32_t status, const TB& bytes, const Span& s) {
      return status == 0 && !p_.AnswerState().read_check_failed() && static_cast<int64_t>(bytes.size()) == s.len;
    };
    // Sends the request for `s` (checking the answer pending before it).
    auto request = [&](const Span& s, TB& into) {
      Sent(read_high_, s.at, s.len, s.len, static_cast<int32_t>(s.len), false);
      p_.AssumeReadFailed();
      const int32_t status = p_.Read(into, 0, 1, 0, 0, location_, At(s.at), 1, static_cast<uint8_t>(s.len), 1);
      read_rate_.Exposed(static_cast<double>(s.len + 12 + kReadRequest));
      return status;
    };
    // Checks the answer pending for `s` once it is in; one that does not
    // come in the line's time is given up (the next send clears the way).
    auto answer = [&](const Span& s, TB& into) {
      if (!Arrives(s.len)) {
        DropRead();
        return kErrAnswerTimeOut;
      }
      p_.AssumeReadFailed();
      return p_.CheckReadPendingAnswer(into);
    };
    for (;;) {
      const std::optional<Span> o = plan.Next(n);
      int32_t status = 0;
      if (o) {
        status = request(*o, chunk);
      } else if (pending) {
        status = answer(*pending, chunk);
      } else {
        return 0;
      }
      if (!pending) {
        // The first request of the stream: no answer yet.
        if (status != 0 && !ReadOwed()) return status;  // the request did not go out
        pending = o;
        continue;
      }
      const Span failed = *pending;
      if (good(status, chunk, failed)) {
        deliver(failed, chunk);
        failures_in_row = 0;
        pending = o;
        continue;
      }
      if (status != 0 && !IsLineFailure(status)) return status;
      read_rate_.Spoilt();
      // A whole answer spoilt, nothing of the next one taken with it: the
      // answers are in step, and the failed one goes again behind the
      // request in flight.
      if (o && status == kErrBadAnswerFrame && ++failures_in_row < kReadFailuresInRow) {
        plan.Failed(failed);
        pending = o;
        continue;
      }
      // Out of step. The request behind it (when one went out) is answered
      // next: kept when it passes. Unless its answer went with the failed
      // one: taken whole for it (an answer to another request), or in part
      // (bytes left after the failure), when what still comes of it is
      // dropped until the line falls quiet, lest a piece of it be taken for
      // the start of a frame.
      TB kept;
      bool keep = false;
      if (o && ReadOwed()) {
        if (status == kErrOtherRequest || status == kErrBytesLeft || status == kErrReadGotAck) {
          DropRead();
        } else {
          keep = good(answer(*o, kept), kept, *o);
        }
        if (!keep) read_rate_.Spoilt();
      }
      if (status == kErrBytesLeft || status == kErrReadGotAck) DrainToQuiet();
      // The failed frame again, on its own.
      int32_t again = request(failed, chunk);
      if (ReadOwed()) again = answer(failed, chunk);
      pending.reset();
      failures_in_row = 0;
      if (keep) deliver(*o, kept);
      if (!good(again, chunk, failed)) {
        read_rate_.Spoilt();
        return again != 0 ? again : status != 0 ? status : kErrBadAnswerFrame;
      }
      deliver(failed, chunk);
      if (o && !keep) plan.Failed(*o);
    }
  }

  // A frame written on its own was acknowledged after `ms`. Once a few have
  // been, the write time-out is cut to what they took, twice over and a
  // margin: a frame whose acknowledgement is lost then costs about what the
  // device really needs instead of the host's worst case.
  void Answered(int64_t ms) {
    answered_ms_ = std::max(answered_ms_, ms);
    if (++answered_frames_ < kAnsweredToCut) return;
    const auto cut = static_cast<int32_t>(2 * answered_ms_ + kAnswerCutMarginMs);
    if (cut < p_.WriteTimeOut) p_.WriteTimeOut = cut;
  }

  // Whether the answer to a read of `len` bytes comes within what the line
  // and the device need (its request's and its own line time, twice over,
  // and a margin), so that a lost one costs that and not the read check's
  // pauses. Once an answer has begun, its bytes follow one another at the
  // line's rate: a pause of a little more than two characters with the
  // answer not complete (an acknowledgement where data was asked for, an
  // answer whose start went with a failed one) ends the wait.
  bool Arrives(int64_t len) {
    const double chars = static_cast<double>(kReadRequest + len + 12);
    const auto ms = static_cast<int64_t>(std::ceil(2 * chars / chars_per_ms_)) + kArriveMarginMs;
    const auto need = static_cast<int32_t>(len + 12);
    const auto com = Held(p_.Com);
    const int64_t until = CurrentPlatform().NowMs() + ms;
    const auto quiet = static_cast<int64_t>(std::ceil(2 / chars_per_ms_)) + kAnswerQuietMs;
    for (;;) {
      const int32_t have = com->InBufferCount();
      if (have >= need) return true;
      const int64_t left = until - CurrentPlatform().NowMs();
      if (left <= 0) return false;
      if (have == 0) {
        if (!com->WaitForInput(1, left)) return false;
        continue;
      }
      if (!com->WaitForInput(have + 1, std::min(quiet, left))) return com->InBufferCount() >= need;
      const auto rest = static_cast<int64_t>(std::ceil((need - have) / chars_per_ms_)) + quiet;
      if (com->WaitForInput(need, std::min(rest, std::max<int64_t>(until - CurrentPlatform().NowMs(), 1)))) return true;
    }
  }

  // After a piece, with `pos` past its confirmed bytes: tells of them, and
  // for a failed piece shrinks the frames (`clean` of them went through) and
  // resumes at `pos`. False once the transfer has ended in a failure.
  bool Settle(FrameSizer& sizer, int64_t pos, const Piece& piece, int32_t status, int32_t clean, bool main) {
    if (main) Confirmed(pos);
    Notify(pos, piece.frame_size, !main);
    if (status == 0) {
      sizer.Clean(static_cast<int32_t>(Frames(piece.len, piece.frame)));
      return true;
    }
    if (!IsLineFailure(status)) return End(status);
    const int64_t began = CurrentPlatform().NowMs();
    const bool going_on = Resume(pos, status);
    sizer.FailureCost(static_cast<double>(CurrentPlatform().NowMs() - began));
    sizer.Spoilt(clean);
    return going_on;
  }

  // The device's count at the end, when its status report comes back; the
  // transfer's outcome does not depend on it. Asked for after failures of
  // the line (the device may have counted errors since the last report, which
  // would refuse the host's next command) or when the options say so; a
  // transfer every frame of which passed leaves nothing counted.
  void Finish() {
    int32_t errors = -1;
    const bool ask = o_.status_at_end || r_.resumptions > 0;
    // A broadcast gets no answers: there is no count to read.
    if (ask && p_.Equipement != kBroadcast && p_.ReadAutoError() == 0 && !p_.WritePending) {
      errors = Held(p_.mAE)->AE_ErrorCount;
      r_.device_errors += errors;
    }
    if (p_.WritePending) (void)p_.CheckWritePendingAnswer();
    r_.device_errors_at_end = errors;
    hold_.Release();
    Summarise();
  }

  // Ends the transfer with `number` reported to the host; always false.
  bool End(int32_t number, const std::string& description = "") {
    if (ended_) return false;
    ended_ = true;
    r_.failure = number;
    r_.status = hold_.Fail(number, description);
    Summarise();
    return false;
  }

  // The read-back matched: every byte of the block is in place.
  void Verified() {
    unsure_from_ = total_;
    Confirmed(total_);
  }

  void Confirmed(int64_t pos) {
    r_.confirmed = std::max(r_.confirmed, std::min(pos, unsure_from_));
    r_.acknowledged = std::max(r_.acknowledged, r_.confirmed);
    r_.resume_address = static_cast<int32_t>(address_ + r_.confirmed);
    hold_.ShowProgress(r_.confirmed, total_);
  }

 private:
  int32_t At(int64_t offset) const { return static_cast<int32_t>(address_ + offset); }
  // A write acknowledgement is still owed by the device.
  bool WriteOwed() const { return p_.WritePending; }
  // A read answer is still owed; dropped, the next request clears the way.
  bool ReadOwed() const { return p_.ReadPending; }
  void DropRead() { p_.ReadPending = false; }
  // Drops what comes in until the line has been quiet for an
  // acknowledgement's line time and a little more; at most for twice the
  // longest answer and an acknowledgement, and a margin (a line that keeps
  // bringing bytes gets the next request anyway, its answer checked).
  void DrainToQuiet() {
    const auto com = Held(p_.Com);
    const auto quiet = static_cast<int64_t>(std::ceil(kAck / chars_per_ms_)) + kAnswerQuietMs;
    const int64_t until = CurrentPlatform().NowMs() + kArriveMarginMs +
                          static_cast<int64_t>(std::ceil(2 * (kReadChunk + 12 + kAck) / chars_per_ms_));
    for (;;) {
      if (com->InBufferCount() > 0) (void)com->GetInput(0);
      if (!com->WaitForInput(1, quiet) || CurrentPlatform().NowMs() > until) return;
    }
  }

  // Counts the frames of [pos, pos + n) that go out a second time (`high`:
  // how far the direction has sent); `size` is the frame size in force (the
  // last frame of a range may be shorter), recorded for the transfer's own
  // direction (not the read-back of a verify).
  void Sent(int64_t& high, int64_t pos, int64_t n, int64_t frame, int32_t size, bool own) {
    if (own) r_.frame_sizes.insert(size);
    if (high > pos) r_.resends += static_cast<int32_t>(std::min(Frames(n, frame), Frames(high - pos, frame)));
    high = std::max(high, pos + n);
  }

  void Notify(int64_t pos, int32_t frame, bool verifying) {
    if (!o_.on_progress) return;
    o_.on_progress(
        TransferProgress{pos, std::max(r_.acknowledged, pos), total_, r_.resends, r_.resumptions, frame, verifying});
  }

  // Resynchronises after `failure` at `offset`; false when the transfer ended.
  bool Resume(int64_t offset, int32_t failure) {
    for (;;) {
      const int64_t block = offset / kBudgetBlock;
      if (block != budget_block_) {
        budget_block_ = block;
        budget_used_ = 0;
        answered_ = false;
      } else if (offset > resumed_at_) {
        // Bytes were confirmed since the last resumption: the line lets
        // data through, and the count starts again.
        budget_used_ = 0;
      }
      resumed_at_ = offset;
      if (++budget_used_ > o_.resume_limit) {
        if (!last_resync_) return End(failure);  // no resumption allowed: the failure as it came
        // A device that answered none of the status requests for this block
        // is gone, as it would be reported without the layer.
        if (!answered_) return End(kErrAnswerTimeOut);
        return End(kErrLineTooNoisy, "the line is too noisy");
      }
      ++r_.resumptions;
      int32_t errors = -1;
      const int32_t status = hold_.Resynchronise(errors, CameWhole(failure));
      last_resync_ = status;
      if (status != kErrAnswerTimeOut) answered_ = true;
      r_.log.push_back(Resync{offset, failure, errors, CurrentPlatform().NowMs() - start_ms_});
      if (status == 0) {
        r_.device_errors += errors;
        return true;
      }
      if (!IsLineFailure(status)) return End(status);
      failure = status;
    }
  }

  void Summarise() {
    r_.smallest_frame_used = r_.frame_sizes.empty() ? 0 : *r_.frame_sizes.begin();
    r_.resume_address = static_cast<int32_t>(address_ + r_.confirmed);
  }

  Protocole& p_;
  uint8_t location_;
  int32_t address_;
  int64_t total_;
  const ResilientOptions& o_;
  LineHold hold_;
  ResilientResult r_;
  bool ended_ = false;
  int64_t write_high_ = 0;
  int64_t read_high_ = 0;
  int64_t budget_block_ = -1;
  int32_t budget_used_ = 0;
  int64_t resumed_at_ = -1;  // the offset of the last resumption
  double chars_per_ms_ = 0;
  ErrorRate read_rate_;            // of the reads, over the whole transfer
  ErrorRate write_rate_;           // of the streamed writes, over the whole transfer
  bool unpaced_ = false;           // an acknowledgement came sooner than the line allows
  double stream_ack_late_ms_ = 0;  // the most a streamed acknowledgement came after its due time
  int64_t answered_ms_ = 0;        // the longest a frame written on its own took
  int32_t answered_frames_ = 0;
  std::optional<int32_t> last_resync_;  // status of the last resynchronisation
  bool answered_ = false;               // a status request for the current block got an answer
  int64_t start_ms_ = CurrentPlatform().NowMs();
  // Where the first chunk taken as written without a sure acknowledgement
  // lies; nothing from there on counts as confirmed before the read-back.
  int64_t unsure_from_ = std::numeric_limits<int64_t>::max();
};

// 256-byte chunks of [from, to) where `got` differs from `want`, merged into
// runs.
std::vector<std::pair<int64_t, int64_t>> Differing(const TB& want, const TB& got, int64_t from, int64_t to) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t c = from; c < to; c += kVerifyChunk) {
    const int64_t end = std::min(c + kVerifyChunk, to);
    const bool same = std::equal(want.data() + c, want.data() + end, got.data() + (c - from));
    if (same) continue;
    if (!runs.empty() && runs.back().second == c) {
      runs.back().second = end;
    } else {
      runs.emplace_back(c, end);
    }
  }
  return runs;
}

// --no-resume: one call of the copy engine with the host's own settings.
// Confirmed on a failure is what the engine reported done with its
// acknowledgements checked at once; checked late, the chunks up to the one
// before the last reported, as the plain copy has always been taken (a frame
// lost whole there goes unseen).
ResilientResult PlainWrite(Protocole& p, uint8_t location, int32_t address, const TB& data, int32_t max_address) {
  ResilientResult r;
  auto sink = HostObject::Make();
  double percent = 0, previous = 0;
  ObjectRef host_sink;
  std::string host_method;
  const bool has_host_sink = !p.ProgressStack.empty();
  if (has_host_sink) {
    host_sink = p.ProgressStack.back().Object;
    host_method = p.ProgressStack.back().Methode;
  }
  // The engine's progress goes to the host's sink as before, and is seen here.
  sink->Method("Forward", [&](Args a) {
    previous = percent;
    percent = a.empty() ? 0.0 : a[0].ToDouble();
    if (host_sink) (void)host_sink->Invoke(host_method, CallKind::Method, a);
    return Variant();
  });
  (void)p.ProgressEnter(sink, "Forward");
  const auto n = static_cast<int64_t>(data.size());
  const bool late = p.WriteLateCheck() || (n > kLateCheckThreshold && p.LateAnswerAllowed());
  r.status = p.Extend->CopyTBToZRPData(location, address, data, max_address, false, 1);
  (void)p.ProgressLeave();
  if (r.status == 0) {
    r.confirmed = n;
  } else {
    r.failure = r.status;
    const double shown = late ? previous : percent;
    const auto remaining = static_cast<int64_t>(std::llround((100.0 - std::clamp(shown, 0.0, 100.0)) * n / 100.0));
    const int64_t done = std::clamp<int64_t>(n - remaining, 0, n);
    r.confirmed = done - done % kWriteChunk;
  }
  r.acknowledged = r.confirmed;
  r.frame_sizes.insert(static_cast<int32_t>(std::min<int64_t>(n, kWriteChunk)));
  r.smallest_frame_used = *r.frame_sizes.begin();
  r.resume_address = static_cast<int32_t>(address + r.confirmed);
  return r;
}

ResilientResult PlainRead(Protocole& p, uint8_t location, int32_t address, int32_t length, TB& out) {
  ResilientResult r;
  r.status = p.Extend->CopyZRPDataToTB(out, location, address, length, false, 1);
  r.failure = r.status;
  const auto n = static_cast<int64_t>(out.size());
  r.confirmed = r.status == 0 ? n : std::min<int64_t>(n, length);
  r.frame_sizes.insert(static_cast<int32_t>(std::min<int32_t>(length, kReadChunk)));
  r.smallest_frame_used = *r.frame_sizes.begin();
  r.resume_address = static_cast<int32_t>(address + r.confirmed);
  return r;
}

// A failure outside the exchanges (the port object gone, an overflow): the
// hold is released by then, and the number goes to the host like any other.
ResilientResult Trapped(Protocole& p, int32_t address, const std::function<ResilientResult()>& body) {
  try {
    return body();
  } catch (const RuntimeError& e) {
    ResilientResult r;
    r.failure = e.number();
    r.status = p.SetError(e.number(), "");
    r.resume_address = address;
    return r;
  }
}

ResilientResult WriteBlock(Protocole& p, uint8_t location, int32_t address, const TB& data, int32_t max_address,
                           const ResilientOptions& options) {
  const TB block = data;  // the host's events may change the caller's array
  if (!options.resume) return PlainWrite(p, location, address, block, max_address);
  const auto n = static_cast<int64_t>(block.size());
  Run run(p, location, address, n, options);
  ResilientResult& r = run.result();
  if (int64_t{address} + n > int64_t{max_address} + 1) {
    // The engine refuses the whole block before it writes anything, and says so.
    const int32_t status = p.Extend->CopyTBToZRPData(location, address, block, max_address, false, 1);
    run.End(status != 0 ? status : kErrPastMaxAdress);
    return r;
  }
  run.Confirmed(0);
  if (!run.WriteRange(block, 0, n, max_address, true)) return r;

  if (options.verify) {
    TB back = TB::Zeros(0);
    if (!run.ReadRange(0, n, back, false)) {
      r.read_back_failed = true;
      return r;
    }
    auto differing = Differing(block, back, 0, n);
    for (int round = 0; !differing.empty(); ++round) {
      if (round >= options.resume_limit) {
        r.first_difference = differing.front().first;
        for (int64_t k = differing.front().first; k < differing.front().second; ++k) {
          if (back.size() == static_cast<size_t>(n) && back[k] != block[k]) {
            r.first_difference = k;
            break;
          }
        }
        // What is surely in place ends where the difference begins.
        run.Confirmed(0);
        r.confirmed = r.first_difference;
        run.End(kErrVerifyDifference);
        return r;
      }
      std::vector<std::pair<int64_t, int64_t>> still;
      for (const auto& [from, to] : differing) {
        r.mended_chunks += static_cast<int32_t>(Frames(to - from, kVerifyChunk));
        if (!run.WriteRange(block, from, to, max_address, false)) return r;
        TB again = TB::Zeros(0);
        if (!run.ReadRange(from, to, again, false)) return r;
        for (auto& d : Differing(block, again, from, to)) still.push_back(d);
        std::copy(again.data(), again.data() + again.size(), back.data() + from);
      }
      differing = std::move(still);
    }
    r.verified = true;
    run.Verified();
  }
  run.Finish();
  return r;
}

ResilientResult ReadBlock(Protocole& p, uint8_t location, int32_t address, int32_t length, TB& out,
                          const ResilientOptions& options) {
  if (!options.resume) return PlainRead(p, location, address, length, out);
  const int64_t n = std::max<int32_t>(length, 0);
  Run run(p, location, address, n, options);
  ResilientResult& r = run.result();
  TB got = TB::Zeros(0);
  run.Confirmed(0);
  const bool ok = run.ReadRange(0, n, got, true);
  out = got;
  if (ok) run.Finish();
  return r;
}

}  // namespace

ResilientResult ResilientWrite(Protocole& p, uint8_t location, int32_t address, const TB& data, int32_t max_address,
                               const ResilientOptions& options) {
  return Trapped(p, address, [&] { return WriteBlock(p, location, address, data, max_address, options); });
}

ResilientResult ResilientRead(Protocole& p, uint8_t location, int32_t address, int32_t length, TB& out,
                              const ResilientOptions& options) {
  return Trapped(p, address, [&] { return ReadBlock(p, location, address, length, out, options); });
}

}  // namespace brevlink
