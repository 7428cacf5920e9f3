// The hold a resilient transfer keeps on its protocol object while it runs:
// the settings it changes (one attempt per exchange, time-outs cut to the
// line, a recorder in place of the host, a progress sink of its own) and puts
// back, the resynchronisation after a failure of the line, and the one report
// to the host at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/dispatch.h"

namespace brevlink {
class Protocole;
}

namespace brevlink::transfer {

// A failure of the line (the next attempt may pass), as opposed to a refusal
// by the device or a failing port.
bool IsLineFailure(int32_t number);
// An outcome that came as a whole answer, good or refused: nothing of it can
// still be on its way.
bool CameWhole(int32_t status);

class LineHold {
 public:
  // `answer_timeout_ms` 0: derived from the port's rate.
  LineHold(Protocole& p, int32_t answer_timeout_ms);
  ~LineHold();
  LineHold(const LineHold&) = delete;
  LineHold& operator=(const LineHold&) = delete;

  struct Report {
    ObjectRef source;
    int32_t number;
    std::string description;
  };
  // Reports recorded since the hold began.
  const std::vector<Report>& reports() const { return *reports_; }

  // Settles anything pending, drops what still comes in, and reads the
  // device's status report. Returns the status of that request; the report's
  // error count goes to `device_errors` when it came. `whole`: the failure
  // came with a whole answer (nothing of it can still be on its way), so
  // once the pending answers are settled without failure the line is quiet
  // and not waited on.
  int32_t Resynchronise(int32_t& device_errors, bool whole = false);

  // The percentage to the host's own progress sink (under the layer's own).
  void ShowProgress(int64_t confirmed, int64_t total);
  // The next call of the copy engine moves [offset, offset + length) of a
  // block of `total` bytes; its progress is shown as part of the block
  // (`total` 0: not shown).
  void BeginPiece(int64_t offset, int64_t length, int64_t total);
  // Bytes of a piece of `n` bytes that the copy engine reported done (its
  // last progress value since BeginPiece), in whole chunks of `chunk`.
  int64_t EngineDone(int64_t n, int64_t chunk);

  // Puts everything back and reports `number` to the host, with the source
  // and description of the last recorded report of that number (this
  // protocol object and `description` when none). Returns the host's answer,
  // or the number when there is no host.
  int32_t Fail(int32_t number, const std::string& description = "");

  // Puts everything back (also done by the destructor).
  void Release();

 private:
  void SetLateFlags(bool write, bool read);

  Protocole& p_;
  bool held_ = false;
  bool write_late_ = false;
  bool read_late_ = false;
  ObjectRef host_;
  std::shared_ptr<std::vector<Report>> reports_;
  std::shared_ptr<HostObject> recorder_;
  std::shared_ptr<HostObject> recorder_error_;
  std::shared_ptr<HostObject> engine_progress_;
  std::shared_ptr<double> engine_percent_;
  int16_t max_write_error_, max_read_error_;
  int32_t write_timeout_, read_seq_timeout_, read_auto_error_timeout_, read_base_timeout_, read_char_timeout_;
  int64_t quiet_ms_ = 5;
  bool progress_shown_ = false;
  int64_t piece_offset_ = 0, piece_length_ = 0, piece_total_ = 0;

  void Show(double done, int64_t total);
};

}  // namespace brevlink::transfer
