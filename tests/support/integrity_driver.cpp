#include "tests/support/integrity_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "autoerrors/auto_errors.h"
#include "protocol/crc16.h"
#include "protocol/install_port.h"
#include "protocol/protocole.h"
#include "protocol/wire_format.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "sim/device_model.h"
#include "sim/request_parser.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/recording_host.h"
#include "tests/support/scripted_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink::test {

namespace {

using sim::Bytes;
using sim::Micros;

// Where the session works: plain addresses of location 1, a virtual-address
// table in location 2 whose entries send virtual locations 0-3 into location 1
// from 0x8000 on, and an empty command group (all zeros) in location 5.
constexpr uint8_t kData = 1;
constexpr uint8_t kTable = 2;
constexpr int32_t kTableAdr = 0x100;
constexpr int kVirtualLocations = 4;
constexpr uint8_t kGroupCode = 5;
constexpr int32_t kMemory = 65536;
uint16_t VirtualBase(int v) { return static_cast<uint16_t>(0x8000 + v * 0x1000); }

// The line at 115200 bit/s, 10 bits a character.
constexpr Micros kCharUs = 87;
constexpr Micros kTurnaroundUs = 200;
constexpr Micros kGapUs = 50 * kCharUs;
constexpr int64_t kIdleMs = 50;

class Input {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Done() const { return i_ >= n_; }
  uint8_t Byte() { return i_ < n_ ? p_[i_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
};

enum class Fault : uint8_t {
  kNone,
  kLoseFrame,       // no byte of the frame reaches the device
  kSpoilFrame,      // one bit of one byte flipped on the way to the device
  kDuplicateFrame,  // the device receives the frame twice
  kSilent,          // the device hears nothing for a few frames
  kLoseAnswer,
  kSpoilAnswer,
  kDuplicateAnswer,
  kDelayAnswer,    // the answer (and all behind it) comes late
  kForeignAnswer,  // another device's answer to a read comes first
  kCount
};

const char* FaultName(Fault f) {
  static const char* names[] = {"none",        "lose frame",   "spoil frame",      "duplicate frame", "silent",
                                "lose answer", "spoil answer", "duplicate answer", "delay answer",    "foreign answer"};
  return names[static_cast<int>(f)];
}

struct FaultPlan {
  Fault kind = Fault::kNone;
  int at = 0;  // the n-th frame the operation sends (0-based)
  uint8_t a = 0;
  uint8_t b = 0;
};

// The device behind the port: the receiver and the device model of the
// simulator, the line paced at 115200 bit/s, on the thread's fake clock.
class DeviceLine {
 public:
  DeviceLine(bool foreign_ignored)
      : model_([&] {
          sim::DeviceOptions o;
          o.foreign_frames_ignored = foreign_ignored;
          return o;
        }()),
        parser_(kDefaultCrcSetting, kGapUs) {}

  sim::DeviceModel& model() { return model_; }
  const sim::DeviceModel& model() const { return model_; }
  ScriptedPort* port = nullptr;
  FaultPlan plan;
  // Whether faults may touch this operation's frames.
  bool faults_on = true;
  int frames_in_op = 0;
  int writes_in_op = 0;  // write frames among them
  int reads_in_op = 0;   // and reads of the data location
  // One fault per operation: a silence ends with the operation.
  void NewOperation() {
    frames_in_op = 0;
    writes_in_op = 0;
    reads_in_op = 0;
    fault_applied = false;
    faults_on = true;
    traceable_only = false;
    deaf_ = 0;
  }
  bool fault_applied = false;
  // Only faults that leave every frame a trace at the device (an answer
  // spoilt, lost, repeated or late; a frame spoilt past its header): what a
  // run of late single writes can be held to.
  bool traceable_only = false;
  std::string stray;                          // a frame the host sent where the session never points it
  std::vector<std::string>* trace = nullptr;  // frames and answers, when tracing

  void Sent(const TB& frame) {
    CheckWhere(frame);
    const int index = frames_in_op++;
    if ((frame[wire::kOffControl] & wire::kCodeMask) == wire::kCodeWrite) ++writes_in_op;
    if ((frame[wire::kOffControl] & wire::kCodeMask) == wire::kCodeRead && frame[wire::kOffLocation] == kData)
      ++reads_in_op;
    Fault f = faults_on && plan.kind != Fault::kNone && index == plan.at ? plan.kind : Fault::kNone;
    if (traceable_only && (f == Fault::kLoseFrame || f == Fault::kSilent)) f = Fault::kNone;
    if (f != Fault::kNone) fault_applied = true;
    const Micros now = NowUs();
    if (trace) {
      std::ostringstream t;
      t << "    " << now / 1000 << " ms: sent control 0x" << std::hex << int{frame[wire::kOffControl]} << " "
        << int{frame[wire::kOffLocation]} << ":0x"
        << (frame[wire::kOffAddressLow] | (frame[wire::kOffAddressHigh] << 8)) << std::dec << " size " << frame.size()
        << (f != Fault::kNone ? std::string(" ") + FaultName(f) : "");
      trace->push_back(t.str());
    }
    Pump(now);
    Bytes bytes(frame.begin(), frame.end());
    switch (f) {
      case Fault::kLoseFrame:
        return;
      case Fault::kSpoilFrame: {
        // Past the start, addressee and size bytes when every frame must
        // leave a trace.
        const size_t first = traceable_only ? 3 : 0;
        bytes[first + plan.a % (bytes.size() - first)] ^= static_cast<uint8_t>(1u << (plan.b % 8));
        break;
      }
      case Fault::kSilent:
        deaf_ = 1 + plan.a % 4;
        break;
      default:
        break;
    }
    Receive(bytes, now, f);
    // A line may repeat a frame; a copy, an execution or a stop done twice
    // is no fault of the host's, so those are not repeated.
    const uint8_t code = frame[wire::kOffControl] & wire::kCodeMask;
    const bool repeatable = code == wire::kCodeWrite || code == wire::kCodeRead ||
                            (code == wire::kCodeMisc && !Protocole::OnceOnly(frame[wire::kOffControl]));
    if (f == Fault::kDuplicateFrame && repeatable) Receive(bytes, now, Fault::kNone);
  }

  // Frames left half-received time out when their silence has lasted long enough.
  void Pump(Micros now) {
    std::vector<sim::RxEvent> events;
    parser_.Expire(now, events);
    Handle(events, Fault::kNone);
  }
  // When the last answer on its way will have arrived.
  int64_t QuietAtMs() const { return (tx_free_ + 999) / 1000; }
  std::optional<int64_t> DeadlineMs() const {
    if (auto d = parser_.Deadline()) return (*d + 999) / 1000;
    return std::nullopt;
  }
  static Micros NowUs() { return CurrentPlatform().NowMs() * 1000; }

 private:
  void CheckWhere(const TB& f) {
    if (!stray.empty() || f.size() < wire::kMinFrame) return;
    const uint8_t code = f[wire::kOffControl] & wire::kCodeMask;
    const uint8_t loc = f[wire::kOffLocation];
    const bool ok = (code == wire::kCodeWrite && loc == kData) ||
                    (code == wire::kCodeRead && (loc == kData || loc == kTable || f[wire::kOffControl] == 0x41)) ||
                    (code == wire::kCodeCopy && loc == kData && f[10] == kData) ||
                    (code == wire::kCodeExecute && loc == kGroupCode) || code == wire::kCodeTestDirect ||
                    code == wire::kCodeMisc;
    if (!ok) {
      std::ostringstream s;
      s << "a frame with control 0x" << std::hex << int{f[wire::kOffControl]} << " went to location 0x" << int{loc}
        << " address 0x" << (f[wire::kOffAddressLow] | (f[wire::kOffAddressHigh] << 8));
      stray = s.str();
    }
  }

  void Receive(const Bytes& bytes, Micros now, Fault f) {
    if (deaf_ > 0) {
      --deaf_;
      return;
    }
    Micros t = std::max(now, rx_free_);
    std::vector<sim::RxEvent> events;
    for (uint8_t b : bytes) {
      t += kCharUs;
      parser_.Feed(b, t, events);
    }
    rx_free_ = t;
    Handle(events, f);
  }

  void Handle(std::vector<sim::RxEvent>& events, Fault f) {
    for (auto& e : events) {
      (void)model_.Advance(e.at);
      std::optional<Bytes> answer = e.kind == sim::RxEvent::Kind::kFrame
                                        ? model_.OnFrame(e.bytes, e.at)
                                        : model_.OnReceptionError(e.uart_code, e.addressee, e.at);
      if (answer) Answer(std::move(*answer), e.at, f);
    }
  }

  void Answer(Bytes answer, Micros ready, Fault f) {
    Micros delay = 0;
    switch (f) {
      case Fault::kLoseAnswer:
        return;
      case Fault::kSpoilAnswer:
        answer[plan.a % answer.size()] ^= static_cast<uint8_t>(1u << (plan.b % 8));
        break;
      case Fault::kDelayAnswer:
        delay = (100 + Micros{plan.a} * 40) * 1000;
        break;
      default:
        break;
    }
    if (f == Fault::kForeignAnswer && answer.size() != wire::kAckSize) {
      // The same answer from another device number, other data, a good CRC.
      Bytes other = answer;
      other[wire::kOffAddressee] = static_cast<uint8_t>(other[wire::kOffAddressee] + 1);
      for (size_t i = wire::kOffData; i + 3 < other.size(); ++i) other[i] = static_cast<uint8_t>(~other[i]);
      const uint16_t crc = Crc16(CrcInitial(kDefaultCrcSetting), other.data() + 1, other.size() - 4);
      other[other.size() - 3] = static_cast<uint8_t>(crc & 0xFF);
      other[other.size() - 2] = static_cast<uint8_t>(crc >> 8);
      Micros t = std::max(ready + kTurnaroundUs, tx_free_);
      t += kCharUs * static_cast<Micros>(other.size());
      tx_free_ = t;
      port->ArriveAt((t + 999) / 1000, TB(other));
    }
    const int copies = f == Fault::kDuplicateAnswer ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      Micros t = std::max(ready + kTurnaroundUs + delay, tx_free_);
      t += kCharUs * static_cast<Micros>(answer.size());
      tx_free_ = t;
      port->ArriveAt((t + 999) / 1000, TB(answer));
      if (trace) {
        std::ostringstream m;
        m << "    answer control 0x" << std::hex << int{answer[wire::kOffControl]} << std::dec << " size "
          << answer.size() << " byte6 " << int{answer[6]} << " arrives " << (t + 999) / 1000 << " ms"
          << (f != Fault::kNone ? std::string(" ") + FaultName(f) : "");
        trace->push_back(m.str());
      }
    }
  }

  sim::DeviceModel model_;
  sim::RequestParser parser_;
  Micros rx_free_ = 0;
  Micros tx_free_ = 0;
  int deaf_ = 0;
};

// The scripted port with the device behind it: every frame sent goes through
// the line to the device, and waits let half-received frames time out.
class DevicePort : public ScriptedPort {
 public:
  DeviceLine* device = nullptr;
  bool full_duplex = true;

  bool IsFullDuplex() override { return full_duplex; }
  int32_t ComEnvoi(TB& tb, bool Flush = true) override {
    device->Pump(DeviceLine::NowUs());
    return ScriptedPort::ComEnvoi(tb, Flush);
  }
  int32_t InBufferCount() override {
    device->Pump(DeviceLine::NowUs());
    return ScriptedPort::InBufferCount();
  }
  bool WaitForInput(int32_t count, int64_t ms) override {
    const int64_t end = CurrentPlatform().NowMs() + std::max<int64_t>(ms, 0);
    for (;;) {
      const int64_t now = CurrentPlatform().NowMs();
      device->Pump(now * 1000);
      int64_t until = end;
      if (auto d = device->DeadlineMs(); d && *d < until) until = std::max(*d, now + 1);
      const bool got = ScriptedPort::WaitForInput(count, until - now);
      if (got || CurrentPlatform().NowMs() >= end) {
        device->Pump(DeviceLine::NowUs());
        return Waiting() >= count;
      }
    }
  }
};

// What a write puts where.
struct PendingWrite {
  int32_t start;
  Bytes data;
};

// A read whose answer the protocol still owes: what the device held when it
// was asked.
struct OwedRead {
  bool known = true;
  Bytes data;
  int32_t start = 0;
  size_t reports_from = 0;  // its failure may be reported from its own call on
};

class Session {
 public:
  Session(const IntegrityOptions& options)
      : options_(options),
        clock_(std::make_shared<FakePlatform>()),
        platform_(clock_),
        control_(kSerialControlName, [] { return std::make_shared<FakeSerialControl>(); }),
        device_(options.foreign_frames_ignored) {
    p_ = Protocole::Create();
    port_ = InstallPort<DevicePort>(p_);
    port_->device = &device_;
    device_.port = port_.get();
    port_->on_send = [this](ScriptedPort&, const TB& frame, int) { device_.Sent(frame); };
    p_->Upgrade(host_.host());
    sink_->Method("Show", [this](Args a) {
      last_progress_ = a[0].ToDouble();
      return Variant(int32_t{0});
    });
    // The table, and the reference's image of location 1.
    for (int v = 0; v < kVirtualLocations; ++v) {
      const Bytes entry = {0, kData, static_cast<uint8_t>(VirtualBase(v) & 0xFF),
                           static_cast<uint8_t>(VirtualBase(v) >> 8)};
      device_.model().Poke(kTable, static_cast<uint16_t>(kTableAdr + 4 * v), entry);
    }
    p_->VirtualLoc = kTable;
    p_->VirtualAdr = kTableAdr;
    ref_.assign(kMemory, 0);
    if (options_.trace) device_.trace = &trace_;
  }
  ~Session() {
    p_->Destroy();
    port_.reset();
    p_.reset();
  }

  IntegrityResult Run(Input& in) {
    IntegrityResult r;
    // The device is asked for its report first, so the host knows it runs its
    // kernel (the virtual table is there).
    Begin("start", FaultPlan{});
    (void)p_->ReadAutoError();
    (void)p_->CheckWritePendingAnswer();
    Resync();
    while (!in.Done() && finding_.empty() && r.operations < 200) {
      Step(in);
      ++r.operations;
    }
    r.finding = finding_;
    r.trace = std::move(trace_);
    return r;
  }

 private:
  // ---- the operations

  void Step(Input& in) {
    const uint8_t op = in.Byte();
    FaultPlan plan;
    const uint8_t f = in.Byte();
    if (f >= 0x80) {
      plan.kind = static_cast<Fault>(1 + f % (static_cast<int>(Fault::kCount) - 1));
      plan.at = (f >> 3) & 7;
      plan.a = in.Byte();
      plan.b = in.Byte();
    }
    switch (op % 20) {
      case 0:
      case 1:
      case 2:
        return OpWrite(in, plan);
      case 3:
      case 4:
      case 5:
        return OpRead(in, plan);
      case 6:
      case 7:
        return OpCopyToDevice(in, plan);
      case 8:
        return OpCopyFromDevice(in, plan);
      case 9:
        return OpMove(in, plan);
      case 10:
        return OpExecute(in, plan);
      case 11:
        return OpKillGroup(in, plan);
      case 12:
        return OpLateFlag(in, plan);
      case 13:
        return OpCheckPending(in, plan);
      case 14: {
        Begin("LateAnswerAllowed", plan);
        p_->LateAnswerAllowed((in.Byte() & 1) != 0);
        return;
      }
      case 15: {
        Begin("InitToDefault", plan);
        p_->InitToDefault();
        return;
      }
      case 16: {
        Begin("duplex", plan);
        port_->full_duplex = (in.Byte() & 3) != 0;
        return;
      }
      case 17: {
        Begin("progress", plan);
        if (in.Byte() & 1) {
          (void)p_->ProgressEnter(sink_, "Show");
          ++sinks_;
        } else if (sinks_ > 0) {
          (void)p_->ProgressLeave();
          --sinks_;
        }
        return;
      }
      case 18: {
        Begin("attempts", plan);
        const uint8_t b = in.Byte();
        p_->MAX_WRITE_ERROR(static_cast<int16_t>(1 + b % 3));
        p_->MAX_READ_ERROR(static_cast<int16_t>(1 + (b >> 2) % 3));
        return;
      }
      default:
        if (op & 0x80) return OpLateSingleWrites(in, plan);
        return OpReadAutoError(plan);
    }
  }

  // The host's own late-checked single writes (WWrite with WriteLateCheck
  // on), 256 bytes or fewer each at addresses of their own, then the final
  // check; faults that leave every frame a trace. Each call returns the
  // status of the write before it: a 0 must come with that write's bytes in
  // the device.
  void OpLateSingleWrites(Input& in, FaultPlan plan) {
    const int count = 2 + in.Byte() % 5;
    const int32_t base = in.Word() % 0x6000;
    std::vector<PendingWrite> writes;
    for (int j = 0; j < count; ++j) writes.push_back({base + 0x100 * j, Pattern(in, 1 + in.Byte())});
    Begin("late single WWrites", plan, Target{false, kData, base, base}, 0x100 * count);
    device_.traceable_only = true;
    if (port_->Waiting() > 0) device_.faults_on = false;
    const bool allowed = p_->LateAnswerAllowed();
    p_->LateAnswerAllowed(true);
    p_->WriteLateCheck(true);
    Resync();
    std::vector<int32_t> statuses;
    for (const PendingWrite& w : writes) {
      TB tb(w.data);
      statuses.push_back(p_->WWrite(0, 0, 0, 1, kData, w.start, 1, tb));
    }
    statuses.push_back(p_->CheckWritePendingAnswer());
    p_->WriteLateCheck(false);
    p_->LateAnswerAllowed(allowed);
    bool all = true;
    for (size_t j = 0; j < writes.size(); ++j) {
      const int32_t st = statuses[j + 1];
      if (!Reported(st)) return;
      all = all && st == 0;
      if (st == 0 && device_.model().PeekRange(kData, static_cast<uint16_t>(writes[j].start), writes[j].data.size()) !=
                         writes[j].data)
        Find("a late single write returned 0 for bytes the device does not hold (write " + std::to_string(j) + ")");
    }
    if (!Reported(statuses[0])) return;
    if (all && statuses[0] == 0) {
      for (const PendingWrite& w : writes) Apply(w.start, w.data);
    } else {
      Resync();
    }
    Settle(0);
  }

  // A plain address of location 1, or a virtual location (translated to the
  // start of its area whatever address goes with it).
  struct Target {
    bool is_virtual;
    uint8_t location;
    int32_t address;
    int32_t start;  // where the bytes land
  };
  Target PickTarget(Input& in, int32_t span) {
    const uint8_t sel = in.Byte();
    const uint16_t w = in.Word();
    if (sel & 1) {
      const int v = (sel >> 1) % kVirtualLocations;
      return {true, static_cast<uint8_t>(v), w % 0x2000, VirtualBase(v)};
    }
    const int32_t a = static_cast<int32_t>(w % static_cast<uint32_t>(std::max(1, 0x8000 - span)));
    return {false, kData, a, a};
  }
  Bytes Pattern(Input& in, size_t n) {
    Bytes b(n);
    uint32_t x = static_cast<uint32_t>(in.Byte()) * 2654435761u + 1u;
    for (auto& c : b) {
      x = x * 1103515245u + 12345u;
      c = static_cast<uint8_t>(x >> 16);
    }
    return b;
  }

  void OpWrite(Input& in, FaultPlan plan) {
    const size_t n = 1 + in.Byte();  // 1 to 256
    const Target t = PickTarget(in, static_cast<int32_t>(n));
    const Bytes data = Pattern(in, n);
    Begin("WWrite", plan, t, static_cast<int32_t>(n));
    TB tb(data);
    const bool late = LateWrite();
    const int32_t s = p_->WWrite(0, 0, t.is_virtual ? 255 : 0, 1, t.location, t.address, 1, tb);
    WriteTypeDone(s, late, PendingWrite{t.start, data});
  }

  void OpRead(Input& in, FaultPlan plan) {
    const uint8_t len = in.Byte();
    const size_t n = len == 0 ? 256 : len;
    const Target t = PickTarget(in, static_cast<int32_t>(n));
    Begin("Read", plan, t, static_cast<int32_t>(n));
    const bool late = p_->ReadLateCheck();
    TB tb;
    const int32_t s = p_->Read(tb, 0, 1, t.is_virtual ? 255 : 0, 0, t.location, t.address, 1, len, 1);
    if (!Reported(s, owed_ ? owed_->reports_from : reports_before_)) return;
    if (!late) {
      if (s == 0) ExpectBlock(tb, Slice(t.start, n), "Read");
      owed_.reset();
    } else {
      if (s == 0 && owed_ && owed_->known) ExpectBlock(tb, owed_->data, "late Read (the answer owed)");
      // A read that failed before it went out (its translation) changed
      // nothing of what is owed; after any other failure it is not known
      // what the protocol still waits for.
      if (s == 0 || device_.reads_in_op > 0) owed_ = OwedRead{s == 0, Slice(t.start, n), t.start, reports_before_};
    }
    Settle(s);
  }

  void OpCheckPending(Input& in, FaultPlan plan) {
    if (in.Byte() & 1) {
      Begin("CheckWritePendingAnswer", plan);
      const int32_t s = p_->CheckWritePendingAnswer();
      WriteTypeDone(s, false, std::nullopt);
      return;
    }
    Begin("CheckReadPendingAnswer", plan);
    TB tb;
    const bool pending = p_->ReadPending;
    const int32_t s = p_->CheckReadPendingAnswer(tb);
    if (!Reported(s, owed_ ? owed_->reports_from : reports_before_)) return;
    // An answer collected early by another command is handed over here too.
    const bool handed = pending || !tb.empty();
    if (s == 0 && handed && owed_ && owed_->known) ExpectBlock(tb, owed_->data, "CheckReadPendingAnswer");
    if (handed || s != 0) owed_.reset();
    Settle(s);
  }

  void OpLateFlag(Input& in, FaultPlan plan) {
    const uint8_t b = in.Byte();
    const bool on = (b & 2) != 0;
    if (b & 1) {
      Begin(on ? "WriteLateCheck = true" : "WriteLateCheck = false", plan);
      p_->WriteLateCheck(on);
      // The check's status is dropped: whatever was pending is unknown now.
      if (p_->LateAnswerAllowed()) Resync();
    } else {
      Begin(on ? "ReadLateCheck = true" : "ReadLateCheck = false", plan);
      p_->ReadLateCheck(on);
      if (p_->LateAnswerAllowed()) owed_.reset();
    }
    Settle(0);
  }

  void OpCopyToDevice(Input& in, FaultPlan plan) {
    const uint8_t k = in.Byte();
    // Mostly beyond three chunks (late checked), now and then short or empty.
    const size_t n = (k & 3) == 0 ? k : 512 + static_cast<size_t>(k) * 8;
    const Target t = PickTarget(in, static_cast<int32_t>(n));
    const Bytes data = Pattern(in, n);
    const uint8_t m = in.Byte();
    // Now and then a block that would go past the highest address allowed.
    const int32_t max_adress = m < 16 ? t.address + static_cast<int32_t>(n) - 2 : 0xFFFF;
    // Frames sent without acknowledgement (a half-duplex pass) that never
    // reach the device leave no trace the protocol could see.
    if (!port_->full_duplex && (plan.kind == Fault::kLoseFrame || plan.kind == Fault::kSilent ||
                                (options_.foreign_frames_ignored && plan.kind == Fault::kSpoilFrame)))
      plan.kind = Fault::kNone;
    Begin("CopyTBToZRPData", plan, t, static_cast<int32_t>(n));
    TB tb(data);
    const bool is_virtual = t.is_virtual;
    last_progress_ = -1;
    const int32_t s = p_->Extend->CopyTBToZRPData(t.location, t.address, tb, max_adress, is_virtual, 1);
    const bool reported = Reported(s);
    write_owed_from_ = kNothingOwed;
    if (!reported) return;
    const bool too_long = t.address + static_cast<int32_t>(n) > max_adress + 1;
    if (s == 0 && too_long) Find("CopyTBToZRPData returned 0 for a block past MaxAdress");
    if (s == 0 && !too_long) {
      Apply(t.start, data);
      if (sinks_ > 0 && n > 0 && last_progress_ != 100.0)
        Find("CopyTBToZRPData returned 0 before its progress reached 100");
    }
    EndOfCopy("CopyTBToZRPData", true);
    Settle(s);
  }

  void OpCopyFromDevice(Input& in, FaultPlan plan) {
    const uint8_t k = in.Byte();
    const int32_t n = (k & 3) == 0 ? k : 512 + k * 8;
    const uint16_t a = static_cast<uint16_t>(in.Word() % (kMemory - n));
    Begin("CopyZRPDataToTB", plan, Target{false, kData, a, a}, n);
    TB tb;
    const int32_t s = p_->Extend->CopyZRPDataToTB(tb, kData, a, n, false, 1);
    if (!Reported(s)) return;
    const Bytes want = Slice(a, static_cast<size_t>(n));
    if (s == 0) {
      ExpectBlock(tb, want, "CopyZRPDataToTB");
    } else if (tb.size() > want.size() || !std::equal(tb.begin(), tb.end(), want.begin())) {
      Find("CopyZRPDataToTB failed with a block that is not the start of the one asked for");
    }
    owed_.reset();
    EndOfCopy("CopyZRPDataToTB", false);
    Settle(s);
  }

  void OpMove(Input& in, FaultPlan plan) {
    const int32_t n = 1 + in.Word() % 0x800;
    const int32_t src = in.Word() % (0x8000 - n);
    const int32_t dst = in.Word() % (0x8000 - n);
    Begin("MoveData", plan, Target{false, kData, src, dst}, n);
    const Bytes moved = Slice(src, static_cast<size_t>(n));
    const int32_t s = p_->Extend->MoveData(kData, src, dst, n);
    if (!Reported(s)) return;
    if (s == 0) Apply(dst, moved);
    Settle(s);
  }

  void OpExecute(Input& in, FaultPlan plan) {
    const bool immediate = (in.Byte() & 1) != 0;
    std::array<bool, sim::kGroupCount> before{};
    for (int g = 0; g < sim::kGroupCount; ++g) before[g] = device_.model().GroupAllocated(g);
    Begin(immediate ? "ExecuteImmediateByStack" : "Execute", plan);
    const int executions_before = device_.model().done().executions;
    uint8_t group = 0xEE;
    int32_t s = 0;
    if (immediate) {
      TB end_return = TB::Zeros(7);
      s = p_->ExecuteImmediateByStack(group, end_return);
    } else {
      s = p_->Execute(group, 0, 0, 0, kGroupCode, 0, 1, false);
    }
    const int started_now = device_.model().done().executions - executions_before;
    if (started_now > 1) Find("an execution was started " + std::to_string(started_now) + " times");
    if (s == 0) {
      const bool started = group < sim::kGroupCount && !before[group] && device_.model().GroupAllocated(group);
      if (!started || started_now != 1) {
        std::ostringstream m;
        m << "an execution returned 0 with GroupNo " << int{group} << ", which it did not start";
        Find(m.str());
      }
    }
    // An execution's own acknowledgement is awaited whatever the late flag.
    WriteTypeDone(s, false, std::nullopt);
  }

  void OpKillGroup(Input& in, FaultPlan plan) {
    const uint8_t g = in.Byte() % sim::kGroupCount;
    Begin("KillGroup", plan);
    const bool late = LateWrite();
    const int kills_before = device_.model().done().kills;
    const int32_t s = p_->KillGroup(g, 1);
    if (device_.model().done().kills - kills_before > 1) Find("a group was stopped twice");
    if (s == 0 && !late && device_.model().GroupAllocated(g)) Find("KillGroup returned 0 and the group still runs");
    WriteTypeDone(s, late, std::nullopt);
  }

  void OpReadAutoError(FaultPlan plan) {
    Begin("ReadAutoError", plan);
    const bool late = LateWrite();
    const int32_t s = p_->ReadAutoError();
    WriteTypeDone(s, late, std::nullopt);
  }

  // ---- the checks

  // Under the host's own late write checking a write-type command returns the
  // previous one's acknowledgement: a frame lost whole there cannot be told
  // from the next frame's, a limit of the wire format that only the block
  // copy works around. Those commands' frames go over a clean line.
  bool LateWrite() {
    const bool late = p_->WriteLateCheck();
    if (late) device_.faults_on = false;
    return late;
  }

  // A write-type command's status covers the acknowledgement pending before
  // it and, checked at once, its own; a late one's own stays pending.
  void WriteTypeDone(int32_t s, bool late, std::optional<PendingWrite> own) {
    const bool reported = Reported(s);
    write_owed_from_ = kNothingOwed;
    if (!reported) return;
    if (s != 0) Resync();
    // A command that failed before its frame went out (its translation) wrote
    // nothing. A late write's frame went over a clean line and is in; its
    // acknowledgement, checked later, must say so.
    const bool sent = !own || device_.writes_in_op > 0;
    if (own && sent && (s == 0 || late)) Apply(own->start, own->data);
    Settle(s);
  }

  void Begin(const char* what, const FaultPlan& plan, std::optional<Target> t = std::nullopt, int32_t n = 0) {
    // The host does other work between two calls: whatever the line still
    // carries has arrived by the next one.
    clock_->Advance(std::max<int64_t>(kIdleMs, device_.QuietAtMs() - clock_->NowMs()));
    op_ = what;
    reports_before_ = host_.reports.size();
    device_.plan = plan;
    device_.NewOperation();
    // One fault at a time: an exchange meets a fault only when the one
    // before has left nothing behind (no answer waiting or still owed). An
    // answer that comes after its exchange gave up, taken by the next
    // exchange whose own frame is then lost, is two faults that no
    // acknowledgement without a sequence number can tell apart.
    if (port_->Waiting() > 0 || p_->WritePending || p_->ReadPending) device_.faults_on = false;
    if (options_.trace) {
      std::ostringstream s;
      s << what;
      if (t)
        s << (t->is_virtual ? " virtual " : " ") << int{t->location} << ":0x" << std::hex << t->address << std::dec
          << " n=" << n;
      if (plan.kind != Fault::kNone) s << " [" << FaultName(plan.kind) << " at frame " << plan.at << "]";
      s << (p_->WriteLateCheck() ? " WLate" : "") << (p_->ReadLateCheck() ? " RLate" : "")
        << (p_->LateAnswerAllowed() ? " allowed" : "") << (port_->full_duplex ? "" : " half-duplex");
      trace_.push_back(s.str());
    }
  }

  void Find(const std::string& what) {
    if (!finding_.empty()) return;
    std::ostringstream s;
    s << op_ << ": " << what;
    if (device_.fault_applied) s << " (with " << FaultName(device_.plan.kind) << " at frame " << device_.plan.at << ")";
    finding_ = s.str();
  }

  // A nonzero status must be one the host received during the call (for a
  // read's answer, from the call that asked for it on: another command may
  // have collected it early and reported its failure then).
  bool Reported(int32_t s) { return Reported(s, std::min(reports_before_, write_owed_from_)); }
  bool Reported(int32_t s, size_t from) {
    if (s == 0) return true;
    for (size_t i = std::min(from, reports_before_); i < host_.reports.size(); ++i)
      if (host_.reports[i].number == s) return true;
    std::ostringstream m;
    m << "returned 0x" << std::hex << static_cast<uint32_t>(s) << ", which the host never received";
    Find(m.str());
    return false;
  }

  // After each call: a failure leaves the device's memory unknown, so the
  // reference takes it over; after a success the two must agree, and nothing
  // may have gone where the session never sends anything.
  void Settle(int32_t s) {
    if (!device_.stray.empty()) Find(device_.stray);
    // An acknowledgement left pending is owed to the next write-type command
    // (or collected early by another, which then reports its failure).
    if (p_->WritePending && write_owed_from_ == kNothingOwed) write_owed_from_ = reports_before_;
    if (s != 0) Resync();
    // A read answered again after memory changed under it gives the new bytes.
    if (owed_ && owed_->known && Slice(owed_->start, owed_->data.size()) != owed_->data) owed_->known = false;
    if (!finding_.empty()) return;
    const Bytes device = device_.model().PeekRange(kData, 0, kMemory);
    if (device != ref_) {
      size_t i = 0;
      while (device[i] == ref_[i]) ++i;
      std::ostringstream m;
      m << "returned 0 but location 1 differs from what it must hold from 0x" << std::hex << i << " (device 0x"
        << int{device[i]} << ", expected 0x" << int{ref_[i]} << ")";
      Find(m.str());
    }
    for (int v = 0; v < kVirtualLocations; ++v) {
      const Bytes e = device_.model().PeekRange(kTable, static_cast<uint16_t>(kTableAdr + 4 * v), 4);
      if (e[1] != kData || e[2] != (VirtualBase(v) & 0xFF) || e[3] != (VirtualBase(v) >> 8))
        Find("the virtual-address table was overwritten");
    }
  }

  // The copies leave no late checking on and nothing pending behind them.
  void EndOfCopy(const char* what, bool writes) {
    if (writes && p_->WritePending) Find(std::string(what) + " left an acknowledgement pending");
    if (!writes && p_->ReadPending) Find(std::string(what) + " left a read pending");
    if (!p_->LateAnswerAllowed()) return;
    if (writes && (p_->WriteLateCheck() || p_->WritePending))
      Find(std::string(what) + " left write late checking on or an acknowledgement pending");
    if (!writes && (p_->ReadLateCheck() || p_->ReadPending))
      Find(std::string(what) + " left read late checking on or a read pending");
  }

  void ExpectBlock(const TB& got, const Bytes& want, const char* what) {
    if (got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin())) return;
    std::ostringstream m;
    m << what << " returned 0 with " << got.size() << " bytes";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[static_cast<int64_t>(i)] == want[i]) ++i;
    m << " that differ from the " << want.size() << " expected from byte " << i;
    Find(m.str());
  }

  Bytes Slice(int32_t start, size_t n) const {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ref_[static_cast<size_t>(start + static_cast<int32_t>(i)) % kMemory];
    return b;
  }
  void Apply(int32_t start, const Bytes& data) {
    for (size_t i = 0; i < data.size(); ++i)
      ref_[static_cast<size_t>(start + static_cast<int32_t>(i)) % kMemory] = data[i];
  }
  void Resync() { ref_ = device_.model().PeekRange(kData, 0, kMemory); }

  IntegrityOptions options_;
  std::shared_ptr<FakePlatform> clock_;
  ScopedPlatform platform_;
  ScopedRegistration control_;
  DeviceLine device_;
  std::shared_ptr<Protocole> p_;
  std::shared_ptr<DevicePort> port_;
  RecordingHost host_;
  std::shared_ptr<HostObject> sink_ = HostObject::Make();
  int sinks_ = 0;
  double last_progress_ = -1;
  Bytes ref_;
  std::optional<OwedRead> owed_;
  static constexpr size_t kNothingOwed = static_cast<size_t>(-1);
  size_t write_owed_from_ = kNothingOwed;
  std::string op_;
  size_t reports_before_ = 0;
  std::string finding_;
  std::vector<std::string> trace_;
};

}  // namespace

IntegrityResult RunIntegritySession(const uint8_t* data, size_t size, const IntegrityOptions& options) {
  Input in(data, size);
  Session session(options);
  return session.Run(in);
}

IntegrityResult RunIntegrityInput(const uint8_t* data, size_t size, bool trace) {
  if (size == 0) return {};
  IntegrityOptions options;
  options.foreign_frames_ignored = (data[0] & 1) != 0;
  options.trace = trace;
  return RunIntegritySession(data + 1, size - 1, options);
}

}  // namespace brevlink::test
