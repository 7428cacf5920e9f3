#include "transfer/resilient_line.h"

#include <algorithm>
#include <cmath>

#include "autoerrors/auto_errors.h"
#include "protocol/exchange_support.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/transfer_steps.h"

namespace brevlink::transfer {

namespace {

// Beyond the line time of an exchange: the device's turnaround and the
// host's scheduling; a write may wait for the device's programming, a read
// answer comes from memory.
constexpr double kAnswerMarginMs = 250;
constexpr double kReadMarginMs = 100;
// Rounds of dropping what comes in before the status request; a line that
// keeps bringing bytes gets the request anyway (its answer is checked).
constexpr int kQuietRounds = 8;
// The line counts as quiet after an acknowledgement's line time and this
// much without a byte: longer than the pause inside an answer, and what
// comes later is met by the status request's own check.
constexpr int64_t kQuietMarginMs = 2;
// How far below one pause of the read check its limit is set.
constexpr int64_t kPauseSlackMs = 40;

int32_t LineLimit(double char_ms, int32_t chars, int32_t host_value, int32_t fixed, double margin = kAnswerMarginMs) {
  if (fixed > 0) return fixed;
  const auto derived = static_cast<int32_t>(std::ceil(3.0 * chars * char_ms + margin));
  return std::min(host_value, derived);
}

// The read check looks at its limit once per pause of its polling loop: a
// limit just past one pause costs two, and so does one equal to it (the
// clock it compares with may not have moved past it yet). Where the line
// allows it (twice the answer's line time and half the margin fit), the
// limit is cut to a little less than one pause.
int32_t ReadLimit(double char_ms, int32_t chars, int32_t host_value, int32_t fixed) {
  const int32_t limit = LineLimit(char_ms, chars, host_value, fixed, kReadMarginMs);
  if (fixed > 0 || limit <= kReadPollMs) return limit;
  const bool fits = 2.0 * chars * char_ms + kReadMarginMs / 2 < static_cast<double>(kReadPollMs) - kPauseSlackMs;
  return fits ? static_cast<int32_t>(kReadPollMs - kPauseSlackMs) : limit;
}

}  // namespace

bool CameWhole(int32_t status) { return status == 0 || status == kErrNotValidated || status == kErrReadGotAck; }

bool IsLineFailure(int32_t number) {
  switch (number) {
    case kErrAnswerTimeOut:
    case kErrReadGotAck:
    case kErrBadAnswerFrame:
    case kErrOtherRequest:
    case kErrBytesLeft:
    case kErrNotValidated:
      return true;
    default:
      return false;
  }
}

LineHold::LineHold(Protocole& p, int32_t answer_timeout_ms)
    : p_(p),
      host_(p.Upgrade()),
      reports_(std::make_shared<std::vector<Report>>()),
      recorder_(HostObject::Make()),
      recorder_error_(HostObject::Make()),
      engine_progress_(HostObject::Make()),
      engine_percent_(std::make_shared<double>(0)),
      max_write_error_(p.MAX_WRITE_ERROR()),
      max_read_error_(p.MAX_READ_ERROR()),
      write_timeout_(p.WriteTimeOut),
      read_seq_timeout_(p.ReadSeqTimeOut),
      read_auto_error_timeout_(p.ReadAutoErrorTimeOut),
      read_base_timeout_(p.ReadBaseTimeOut),
      read_char_timeout_(p.ReadCharTimeOut) {
  auto reports = reports_;
  recorder_error_->Method("SetError", [reports](Args a) {
    Report r{a.size() > 0 ? a[0].ToObject() : ObjectRef(), a.size() > 1 ? a[1].ToInt32() : 0,
             a.size() > 2 ? a[2].ToString() : std::string()};
    reports->push_back(r);
    return Variant(r.number);
  });
  std::weak_ptr<HostObject> error = recorder_error_;
  recorder_->Property("Error", [error] { return Variant(ObjectRef(error.lock())); });

  const int32_t baud = std::max<int32_t>(Held(p.Com)->BaudRate(), 1);
  const double char_ms = 10000.0 / baud;
  const int32_t write_frame = static_cast<int32_t>(wire::kOverhead) + kWriteChunk;
  const int32_t read_answer = static_cast<int32_t>(wire::kOverhead) + kReadChunk;
  p.WriteTimeOut = LineLimit(char_ms, write_frame + kAck, write_timeout_, answer_timeout_ms);
  p.ReadSeqTimeOut = ReadLimit(char_ms, read_answer + write_frame, read_seq_timeout_, answer_timeout_ms);
  p.ReadAutoErrorTimeOut = LineLimit(char_ms, 2 * kAck, read_auto_error_timeout_, answer_timeout_ms);
  p.ReadCharTimeOut = std::min(read_char_timeout_, std::max<int32_t>(1, static_cast<int32_t>(std::ceil(3 * char_ms))));
  p.ReadBaseTimeOut = std::min(read_base_timeout_, static_cast<int32_t>(kReadMarginMs));
  quiet_ms_ = static_cast<int64_t>(std::ceil(kAck * char_ms)) + kQuietMarginMs;
  // The layer makes the next attempt itself, after resynchronising.
  p.MAX_WRITE_ERROR(1);
  p.MAX_READ_ERROR(1);
  // A late-check flag left on while the modes cannot be changed would make
  // the engine check late what the layer takes for checked at once; it is
  // cleared for the transfer and put back after.
  write_late_ = p.WriteLateCheck();
  read_late_ = p.ReadLateCheck();
  SetLateFlags(false, false);
  p.Upgrade(recorder_);
  // The engine's progress within a piece is kept (what it reported done) and
  // shown to the host as part of the whole block.
  engine_progress_->Method("Seen", [this](Args a) {
    *engine_percent_ = a.empty() ? 0.0 : a[0].ToDouble();
    if (piece_total_ > 0 && *engine_percent_ > 0)
      Show(static_cast<double>(piece_offset_) +
               std::clamp(*engine_percent_, 0.0, 100.0) * static_cast<double>(piece_length_) / 100.0,
           piece_total_);
    return Variant();
  });
  (void)p.ProgressEnter(engine_progress_, "Seen");
  held_ = true;
}

LineHold::~LineHold() { Release(); }

void LineHold::Release() {
  if (!held_) return;
  held_ = false;
  p_.MAX_WRITE_ERROR(max_write_error_);
  p_.MAX_READ_ERROR(max_read_error_);
  p_.WriteTimeOut = write_timeout_;
  p_.ReadSeqTimeOut = read_seq_timeout_;
  p_.ReadAutoErrorTimeOut = read_auto_error_timeout_;
  p_.ReadBaseTimeOut = read_base_timeout_;
  p_.ReadCharTimeOut = read_char_timeout_;
  if (!p_.ProgressStack.empty()) (void)p_.ProgressLeave();
  p_.Upgrade(host_);
  SetLateFlags(write_late_, read_late_);
}

void LineHold::SetLateFlags(bool write, bool read) {
  if (p_.WriteLateCheck() == write && p_.ReadLateCheck() == read) return;
  const bool allowed = p_.LateAnswerAllowed();
  p_.LateAnswerAllowed(true);
  p_.WriteLateCheck(write);
  p_.ReadLateCheck(read);
  p_.LateAnswerAllowed(allowed);
}

int32_t LineHold::Resynchronise(int32_t& device_errors, bool whole) {
  device_errors = -1;
  const auto com = Held(p_.Com);
  // Answers still owed are collected, so that none arrives in the middle of
  // the status request; their outcome no longer matters, except that one
  // that fails leaves the line in doubt.
  const DrainedAnswers owed = p_.DrainPendingAnswers();
  const bool settled = (!owed.write || CameWhole(owed.write_status)) && (!owed.read || CameWhole(owed.read_status));
  // The rest of a spoilt answer, or the device's answer to a frame it took
  // for two, may still be on its way: wait for the line to fall quiet.
  const bool quiet = whole && settled && com->InBufferCount() == 0;
  for (int round = 0; round < kQuietRounds && !quiet; ++round) {
    if (com->InBufferCount() == 0 && !com->WaitForInput(1, quiet_ms_)) break;
    (void)com->GetInput(0);
  }
  int32_t status = p_.ReadAutoError();
  if (p_.WritePending) {
    const int32_t own = p_.CheckWritePendingAnswer();
    if (status == 0) status = own;
  }
  if (status == 0) device_errors = Held(p_.mAE)->AE_ErrorCount;
  return status;
}

void LineHold::ShowProgress(int64_t confirmed, int64_t total) { Show(static_cast<double>(confirmed), total); }

void LineHold::BeginPiece(int64_t offset, int64_t length, int64_t total) {
  piece_offset_ = offset;
  piece_length_ = length;
  piece_total_ = total;
  *engine_percent_ = 0;
}

void LineHold::Show(double done, int64_t total) {
  if (!held_ || p_.ProgressStack.empty()) return;
  (void)p_.ProgressLeave();
  if (!progress_shown_) {
    (void)p_.SetProgress(Variant(int32_t{0}));
    progress_shown_ = true;
  }
  if (total > 0 && done > 0)
    (void)p_.SetProgress(Variant(100.0 - (static_cast<double>(total) - done) * 100.0 / static_cast<double>(total)));
  (void)p_.ProgressEnter(engine_progress_, "Seen");
}

int64_t LineHold::EngineDone(int64_t n, int64_t chunk) {
  const double percent = std::clamp(*engine_percent_, 0.0, 100.0);
  *engine_percent_ = 0;
  const auto remaining = static_cast<int64_t>(std::llround((100.0 - percent) * static_cast<double>(n) / 100.0));
  const int64_t done = std::clamp<int64_t>(n - remaining, 0, n);
  return done == n ? n : done - done % chunk;
}

int32_t LineHold::Fail(int32_t number, const std::string& description) {
  ObjectRef source;
  std::string descr = description;
  for (auto it = reports_->rbegin(); it != reports_->rend(); ++it) {
    if (it->number == number) {
      source = it->source;
      if (descr.empty()) descr = it->description;
      break;
    }
  }
  Release();
  if (!source) source = p_.shared_from_this();
  if (!host_) return number;
  return ReportToHost(host_, source, number, descr);
}

}  // namespace brevlink::transfer
