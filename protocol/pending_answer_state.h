// What the engine keeps about its answers beyond the pending frames
// themselves: the frames it has handed to the port and when they can be on
// the line, the outcome of the last check of each kind (also one collected
// early, to be handed over later), and the counts a block copy watches. The
// protocol object moves it through these transitions only; the bulk copies
// and the front ends read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shell/byte_array.h"

namespace brevlink {

// The outcome of each kind that a drain found owed: pending, or collected
// early and not yet handed over.
struct DrainedAnswers {
  bool write = false;
  int32_t write_status = 0;
  bool read = false;
  int32_t read_status = 0;
  TB read_data;
};

class PendingAnswerState {
 public:
  // A frame handed to the port: its number among the frames out, and when it
  // can start on the line at the earliest.
  struct Departure {
    int64_t start_ms;
    int64_t seq;
  };
  // A write-type frame on its way out, as it stood before the check of the
  // acknowledgement pending ahead of it.
  struct WriteSend {
    Departure departure;
    int16_t last_command;  // the device's last command known then, -1 when unknown
    int32_t before;        // bytes in the input before it was handed over
    int64_t taken;         // bytes the checks had taken from the port then
  };

  // ---- The line.
  // Notes a frame of `bytes` handed to the port now at `rate`. The port's
  // own output runs at its rate: a frame handed over while others are still
  // going out leaves when they are done.
  Departure FrameOut(size_t bytes, int32_t rate);
  // The checks took `n` bytes from the port.
  void Took(int64_t n) { taken_ += n; }
  // An answer came sooner than the line's rate allows: no later one is
  // held back as too early.
  void MarkLinkUnpaced() { link_unpaced_ = true; }
  // An answer held back as early was followed by the frame's own in its
  // time: the link repeats answers and paces its bytes.
  void LinkRepeated() { link_repeats_ = true; }
  // On such a link, the one held back was followed by nothing: this frame's
  // own was lost whole (counted as a time-out). Until the link shows it
  // again, the next such answer is taken as the frame's.
  void HeldAnswerUnanswered();
  // The device's own report named its last command executed.
  void LastCommandReported(uint8_t control) { last_command_seen_ = control; }
  // A frame went out whose answer tells nothing of it (a copy, an
  // information request).
  void LastCommandUnknown() { last_command_seen_ = -1; }

  // ---- Writes.
  // A write-type frame handed to the port; `before` bytes were waiting.
  WriteSend WriteGoesOut(Departure d, int32_t before);
  // After the earlier acknowledgement's check: `pending` says the frame
  // itself now waits for its acknowledgement.
  void WriteSent(const WriteSend& send, bool pending);
  // Bytes at the front of the input that came in before the pending frame
  // went out; handed out once.
  int32_t TakeStale();
  // The pending frame was sent again.
  void WriteResent(Departure d);
  // The check waited in vain for an acknowledgement.
  void CountWriteTimeOut() { ++write_time_outs_; }
  // The pending frame's acknowledgement was accepted with `control` in its byte 3.
  void WriteAnswered(uint8_t control);
  // The check ended; `flushed`: it cleared the input on the way.
  void WriteChecked(bool failed, bool flushed);
  // The check sent the frame behind the pending one again, starting then.
  void NextWriteResent(int64_t start_ms) { next_resent_ms_ = start_ms; }
  // Counts the write outcome awaited as failed until a check says otherwise.
  void AssumeWriteFailed() { write_failed_ = true; }
  // A write check's outcome kept for the next check, which hands it over.
  void SettleWrite(int32_t status);
  // The kept outcome, once; the failed flag becomes the kept one's.
  std::optional<int32_t> TakeSettledWrite();

  // ---- Reads.
  // A read frame was handed to the port (before the check ahead of it).
  void ReadGoesOut() { next_read_resent_ = false; }
  // After that check, the frame `seq` (or its re-sent copy) is pending.
  void ReadSent(int64_t seq);
  void ReadResent(Departure d) { read_seq_ = d.seq; }
  // The pending read's answer was accepted with `control` in its byte 3.
  void ReadAnswered(uint8_t control);
  // The check sent the frame behind the pending one again.
  void NextReadResent() { next_read_resent_ = true; }
  // The check ended with `err` (before the host's answer to its report).
  void ReadChecked(int32_t err);
  // The check was cut short by failure `number`.
  void ReadRaised(int32_t number);
  void AssumeReadFailed() { read_failed_ = true; }
  void SettleRead(int32_t status, TB data);
  // The kept outcome, once, with its data into `tb`.
  std::optional<int32_t> TakeSettledRead(TB& tb);
  // Keeps a collected read answer out of the way while it lives (a read
  // that must take its own answer), and hands it back after.
  class SettledReadAside {
   public:
    explicit SettledReadAside(PendingAnswerState& s) : s_(s), kept_(s.read_settled_) { s_.read_settled_ = false; }
    ~SettledReadAside() { s_.read_settled_ = kept_; }
    SettledReadAside(const SettledReadAside&) = delete;
    SettledReadAside& operator=(const SettledReadAside&) = delete;

   private:
    PendingAnswerState& s_;
    bool kept_;
  };

  // ---- Read-only.
  // Whether the last check of each kind failed, whatever the host answered
  // to its report: a failure the host let pass still leaves no answer to use.
  bool write_check_failed() const { return write_failed_; }
  bool read_check_failed() const { return read_failed_; }
  // The number the last failed read check reported (before the host's
  // answer), for a copy that has to report the gap it left.
  int32_t read_check_error() const { return read_error_; }
  // Write-type frames the acknowledgement check has sent again, ever: a
  // block copy that sees it move knows its late acknowledgements may be out
  // of step.
  int32_t write_resends() const { return write_resends_; }
  // Write checks whose acknowledgement never came in time, ever: the trace a
  // frame lost whole leaves among late acknowledgements.
  int32_t write_time_outs() const { return write_time_outs_; }
  bool write_settled() const { return write_settled_; }
  bool read_settled() const { return read_settled_; }
  // When the pending write frame last started to go out.
  int64_t write_sent_ms() const { return write_sent_ms_; }
  // The device's last command executed as it stood when the pending write
  // frame went out; -1 when unknown.
  int16_t last_command_at_write() const { return last_command_at_write_; }
  // The pending write frame is the last frame out: only the answer to that
  // one tells the device's last command.
  bool write_is_last_out() const { return write_seq_ == frames_out_; }
  bool link_unpaced() const { return link_unpaced_; }
  // An early answer followed by nothing is a repeat, not the frame's.
  bool link_repeats() const { return link_repeats_; }

 private:
  // Frames handed to the port so far.
  int64_t frames_out_ = 0;
  // When the output line is free at the earliest, in fractions of a
  // millisecond, so that a long run of frames does not drift.
  double line_free_ms_ = 0;
  bool link_unpaced_ = false;
  bool link_repeats_ = false;
  // Bytes the answer checks took from the port (for the stale count).
  int64_t taken_ = 0;
  // Byte 3 of the last answer accepted, -1 once a frame went out after it.
  int16_t last_command_seen_ = -1;

  // The pending write frame: which frame out it last was, when it last
  // started to go out, how many bytes at the front of the input came in
  // before it did (neither those nor an answer complete sooner than the line
  // allows can be its acknowledgement), and the device's last command then.
  int64_t write_seq_ = -1;
  int64_t write_sent_ms_ = 0;
  int32_t write_stale_ = 0;
  int16_t last_command_at_write_ = -1;
  int32_t write_resends_ = 0;
  int32_t write_time_outs_ = 0;
  // When the write check last sent its next frame again, -1 when it did not;
  // whether its last run cleared the input.
  int64_t next_resent_ms_ = -1;
  bool check_flushed_ = false;
  bool write_failed_ = false;
  bool write_settled_ = false;
  int32_t settled_write_status_ = 0;
  bool settled_write_failed_ = false;

  int64_t read_seq_ = -1;
  bool next_read_resent_ = false;
  bool read_failed_ = false;
  int32_t read_error_ = 0;
  bool read_settled_ = false;
  TB settled_read_tb_;
  int32_t settled_read_status_ = 0;
  bool settled_read_failed_ = false;
};

}  // namespace brevlink
