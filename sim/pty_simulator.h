// The simulated device on a pseudo-terminal: opens a pty pair, puts it in raw
// mode and serves the master side on its own thread. The host opens the slave
// path like any serial port.
//
// Threads: Start() and Stop() belong to the owner; every other member may be
// called from any thread while the device serves (they take the device's
// lock). The serving thread blocks in ppoll until the next byte may leave,
// the next request counts as arrived, or the next timed event is due.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"
#include "sim/line.h"
#include "sim/request_parser.h"

namespace brevlink::sim {

struct SimulatorOptions {
  DeviceOptions device;
  LineOptions line;
  bool record = true;  // keep every frame and answer (a long-running server turns it off)
  // A paced line only understands a host whose terminal is set to the same
  // rate, as a UART does: bytes from a host at another rate are lost.
  bool strict_rate = false;
  // Called on the serving thread with each frame received ("rx", UART code
  // when refused) and each answer sent ("tx"), for a trace in hex.
  std::function<void(const char* direction, uint8_t uart_code, const Bytes& bytes)> trace;
};

class PtySimulator {
 public:
  explicit PtySimulator(SimulatorOptions options = {});
  ~PtySimulator();
  PtySimulator(const PtySimulator&) = delete;
  PtySimulator& operator=(const PtySimulator&) = delete;

  // Opens the pair and starts serving; throws std::system_error on failure.
  void Start();
  // Stops serving and closes the pair; safe to call twice.
  void Stop();
  // The path the host opens (valid after Start).
  const std::string& slave_path() const { return slave_path_; }

  // What the device received: every frame as it arrived (after the line's
  // faults), good or refused, and every junk or time-out error.
  std::vector<RxEvent> Received() const;
  // Only the frames that passed reception.
  std::vector<Bytes> ReceivedFrames() const;
  // Every answer as it went on the line (after the line's faults), in order.
  std::vector<Bytes> SentAnswers() const;
  // Blocks until `count` answers have gone out (or the time is up).
  bool WaitForAnswers(size_t count, int64_t timeout_ms) const;
  // Blocks until `count` reception events have been handled (counted even
  // when not recorded; WaitForAnswers likewise).
  bool WaitForReceived(size_t count, int64_t timeout_ms) const;
  // Blocks until `bytes_in` bytes have been read from the host and everything
  // is done with them: no byte still arriving, no frame half received (a
  // half frame is done once it has timed out), no answer still to leave.
  bool WaitQuiet(size_t bytes_in, int64_t timeout_ms) const;
  bool HungUp() const;
  // The adapter pulled out: the terminal goes away at once, the host's next
  // read or write on it fails; the device keeps its memory.
  void Unplug();
  // Plugged back in: a new terminal for the same device; gives its path.
  std::string Replug();

  Bytes Peek(uint8_t location, uint16_t address, size_t n) const;
  void Poke(uint8_t location, uint16_t address, const Bytes& bytes);
  // The status acknowledgement as it would go out now (clears nothing).
  Bytes Status() const;
  // Runs `f` on the device under its lock.
  void WithDevice(const std::function<void(DeviceModel&)>& f);

  // Scripted one-shot faults.
  void CorruptNextAnswerCrcs(int n);
  // The next `n` answers go out twice, back to back.
  void RepeatNextAnswers(int n);
  // Another device's answer goes out before each of the next `n` data answers.
  void ForeignBeforeNextDataAnswers(int n);
  void IgnoreNextFrames(int n);
  void AnswerNextReadsWithAck(int n);

 private:
  struct TxFrame {
    TimedBytes bytes;
    size_t sent = 0;  // bytes written so far
    Bytes wire;       // what goes out, for the write and the record
  };

  void Serve();
  // Under the lock: feeds due bytes to the receiver, runs the device.
  void Process(Micros now);
  void Handle(RxEvent e);
  void Queue(Bytes answer, Micros ready);
  // Writes every due byte; false when the master would block.
  bool Flush(Micros now);
  void HangUp();
  // Opens the pty pair in raw mode (master_, slave_keep_, slave_path_).
  void OpenPair();
  Micros NextDeadline() const;

  SimulatorOptions options_;
  int master_ = -1;
  int slave_keep_ = -1;  // held open so that the master never sees a hang-up between host sessions
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  DeviceModel model_;
  Line line_;
  RequestParser parser_;
  TimedBytes rx_;  // bytes on their way to the device; those before rx_head_ are taken in
  size_t rx_head_ = 0;
  std::vector<RxEvent> events_scratch_;  // reused by Process()
  std::deque<TxFrame> tx_;
  std::vector<RxEvent> received_;
  std::vector<Bytes> sent_;
  size_t bytes_read_ = 0;
  size_t answers_sent_ = 0;
  size_t events_ = 0;
  int frames_ = 0;  // good or refused frames, for the line's per-frame faults
  Micros reaction_us_;
  int ignore_ = 0;
  bool hangup_pending_ = false;
  Micros hangup_since_ = -1;
  bool hung_up_ = false;
  // Asked of the serving thread, which alone changes the terminal's fds.
  bool unplug_asked_ = false;
  bool replug_asked_ = false;
  bool stopping_ = false;
};

}  // namespace brevlink::sim
