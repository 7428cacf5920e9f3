/*
 * Tracks which frame went out last, when it could start on the line, and how the last write and
 * read checks ended. A write passes through WriteGoesOut, the check of the earlier
 * acknowledgement, then WriteSent, which works out from that check what input is stale. Frame
 * numbers decide whether an answer still tells the device's last command. An outcome collected
 * early waits in one slot per kind until it is taken.
 */
#include "protocol/pending_answer_state.h"

#include <algorithm>
#include <utility>

#include "shell/deadline.h"

namespace brevlink {

PendingAnswerState::Departure PendingAnswerState::FrameOut(size_t bytes, int32_t rate) {
  ++frames_out_;
  const double now = static_cast<double>(Deadline::Now());
  const double start = std::max(now, line_free_ms_);
  // Ten bit times per byte, in milliseconds: 96 bytes at 9600 hold the line for 100 ms. A rate of
  // zero or less leaves the line time as it was.
  if (rate > 0) line_free_ms_ = start + static_cast<double>(bytes) * 10000.0 / rate;
  return Departure{static_cast<int64_t>(start), frames_out_};
}

void PendingAnswerState::HeldAnswerUnanswered() {
  link_repeats_ = false;
  ++write_time_outs_;
}

// Clears the marks of earlier checks, so that WriteSent sees only what the check in between did.
PendingAnswerState::WriteSend PendingAnswerState::WriteGoesOut(Departure d, int32_t before) {
  const WriteSend send{d, last_command_seen_, before, taken_};
  next_resent_ms_ = -1;
  check_flushed_ = false;
  return send;
}

void PendingAnswerState::WriteSent(const WriteSend& send, bool pending) {
  last_command_seen_ = -1;  // this frame went out after whatever was checked
  if (!pending) return;
  last_command_at_write_ = send.last_command;
  if (next_resent_ms_ >= 0) {
    // The check sent this frame again after clearing the input.
    write_seq_ = frames_out_;
    write_sent_ms_ = next_resent_ms_;
    write_stale_ = 0;
  } else {
    write_seq_ = send.departure.seq;
    write_sent_ms_ = send.departure.start_ms;
    // With 10 bytes waiting before and 7 taken by the check, 3 are still stale; a flush leaves
    // none.
    write_stale_ = check_flushed_ ? 0 : std::max<int32_t>(0, send.before - static_cast<int32_t>(taken_ - send.taken));
  }
}

int32_t PendingAnswerState::TakeStale() { return std::exchange(write_stale_, 0); }

void PendingAnswerState::WriteResent(Departure d) {
  write_sent_ms_ = d.start_ms;
  write_seq_ = d.seq;
  write_stale_ = 0;
  ++write_resends_;
}

void PendingAnswerState::WriteAnswered(uint8_t control) {
  // If another frame has gone out since, this answer no longer names the last command.
  last_command_seen_ = write_is_last_out() ? control : int16_t{-1};
}

void PendingAnswerState::WriteChecked(bool failed, bool flushed) {
  write_failed_ = failed;
  check_flushed_ = flushed;
  // Wipes an earlier NextWriteResent, so that call has to follow this one to reach WriteSent.
  next_resent_ms_ = -1;
}

void PendingAnswerState::SettleWrite(int32_t status) {
  settled_write_status_ = status;
  // Kept apart because a later check may overwrite write_failed_ before the outcome is taken.
  settled_write_failed_ = write_failed_;
  write_settled_ = true;
}

std::optional<int32_t> PendingAnswerState::TakeSettledWrite() {
  if (!write_settled_) return std::nullopt;
  write_settled_ = false;
  write_failed_ = settled_write_failed_;
  return settled_write_status_;
}

void PendingAnswerState::ReadSent(int64_t seq) {
  last_command_seen_ = -1;  // this frame went out after whatever was checked
  // A re-sent copy has a newer number, taken from the count of frames out; this relies on the copy
  // being the last one sent.
  read_seq_ = next_read_resent_ ? frames_out_ : seq;
}

void PendingAnswerState::ReadAnswered(uint8_t control) {
  last_command_seen_ = read_seq_ == frames_out_ ? control : int16_t{-1};
}

void PendingAnswerState::ReadChecked(int32_t err) {
  read_failed_ = err != 0;
  // A success leaves the previous error number in place, so read it together with the failed flag.
  if (err != 0) read_error_ = err;
}

void PendingAnswerState::ReadRaised(int32_t number) {
  read_failed_ = true;
  read_error_ = number;
}

void PendingAnswerState::SettleRead(int32_t status, TB data) {
  settled_read_status_ = status;
  settled_read_failed_ = read_failed_;
  settled_read_tb_ = std::move(data);
  read_settled_ = true;
}

// With nothing kept, tb and the failed flag stay untouched.
std::optional<int32_t> PendingAnswerState::TakeSettledRead(TB& tb) {
  if (!read_settled_) return std::nullopt;
  read_settled_ = false;
  read_failed_ = settled_read_failed_;
  tb = settled_read_tb_;
  return settled_read_status_;
}

}  // namespace brevlink
