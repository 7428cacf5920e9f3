// brevlink.Simulator: the project's simulated device on a pseudo-terminal, for
// scripts that test their own device handling without a device (and for this
// module's tests). It serves on its own thread; open it with
// brevlink.open(device=sim.path).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/src/py_object.h"
#include "python/src/python_calls.h"
#include "sim/pty_simulator.h"
#include "sim/ser2net_server.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

namespace {

// The negated range test also refuses NaN: each comparison with NaN is false, so `p < 0 || p > 1`
// would let it through. `name` only labels the error.
double Probability(const std::string& name, const py::handle& value) {
  const auto p = value.cast<double>();
  if (!(p >= 0 && p <= 1)) throw py::value_error(name + " must be a probability, 0 to 1");
  return p;
}

// Reads the value as 64 bits and checks it before narrowing, so a huge number raises ValueError
// instead of wrapping into a plausible count. The upper bound, 1 << 30, still fits an int.
int Frames(const std::string& name, const py::handle& value) {
  const auto n = value.cast<int64_t>();
  if (n < -1 || n > (1 << 30)) throw py::value_error(name + " must be a number of frames (-1: never)");
  return static_cast<int>(n);
}

// {"corrupt": 1e-3, "drop": 0, ...}: the faults of one direction, named as
// brevlink-sim's --rx-* and --tx-* options.
sim::DirectionFaults FaultsOf(const char* direction, const py::object& spec) {
  // With None, or an empty dict, the caller gets the defaults of DirectionFaults; a key in the
  // dict changes just its own field.
  sim::DirectionFaults f;
  if (spec.is_none()) return f;
  if (!py::isinstance<py::dict>(spec)) throw py::type_error(std::string(direction) + " must be a dict of faults");
  for (const auto& [key, value] : spec.cast<py::dict>()) {
    // The label puts the key's repr after the direction, for instance rx['drop'], so an error
    // shows which entry of which dict was wrong. The repr also copes with keys that are not
    // strings.
    const auto name = std::string(direction) + "[" + py::repr(key).cast<std::string>() + "]";
    // A key that is not a string becomes the empty string, which matches no branch below, so it
    // ends in the "unknown fault" error rather than in a failed cast.
    const auto k = py::isinstance<py::str>(key) ? key.cast<std::string>() : std::string();
    if (k == "corrupt")
      f.corrupt = Probability(name, value);
    else if (k == "drop")
      f.drop = Probability(name, value);
    else if (k == "noise")
      f.noise = Probability(name, value);
    else if (k == "noise_between")
      f.noise_between = Probability(name, value);
    else if (k == "repeat")
      f.repeat = Probability(name, value);
    else if (k == "foreign")
      f.foreign = Probability(name, value);
    else if (k == "delay_ms") {
      const auto ms = value.cast<int64_t>();
      if (ms < 0 || ms > 3600000) throw py::value_error(name + " must be 0 to 3600000");
      // Milliseconds to microseconds, multiplied in 64 bits: 250 gives 250000, and the limit of
      // 3600000 gives 3600000000, more than a signed 32-bit product could hold.
      f.delay_us = ms * 1000;
    } else if (k == "silent_after")
      f.silent_after = Frames(name, value);
    else if (k == "hangup_after")
      f.hangup_after = Frames(name, value);
    else
      throw py::value_error("unknown fault " + name +
                            ": corrupt, drop, noise, noise_between, repeat, foreign, delay_ms, silent_after or "
                            "hangup_after");
  }
  return f;
}

// Owns one running simulator and the cells that must resist writes. The constructor starts it and
// Stop() ends it for good; in between, callers reach it through Sim(). The trace callback runs on
// the serving thread and shares model_ and stuck_ with the Python side, so both are touched only
// under the device's lock.
class Simulator {
 public:
  // Takes wide signed integers so that the checks see what the script passed; after a cast,
  // equipment 256 would already have become 0. The checks and both fault dicts come before the
  // simulator is made, so a bad argument starts nothing.
  Simulator(int64_t rate, int64_t device, int64_t seed, const py::object& rx, const py::object& tx) {
    if (rate < 0 || rate > 4000000) throw py::value_error("baud must be 0 (unpaced) to 4000000");
    if (device < 0 || device > 255) throw py::value_error("equipment must be 0 to 255");
    if (seed < 0) throw py::value_error("seed must be 0 or more");
    sim::SimulatorOptions o;
    o.line.rate = static_cast<uint32_t>(rate);
    o.line.seed = static_cast<uint64_t>(seed);
    // The directions are named from the device's side: `rx` is what it receives, `tx` what it
    // sends to the host.
    o.line.to_device = FaultsOf("rx", rx);
    o.line.to_host = FaultsOf("tx", tx);
    o.device.device_number = static_cast<uint8_t>(device);
    o.record = false;  // a script may run it for long
    // Called on the serving thread, under the device's lock, with each frame
    // before the device acts on it: a read always finds the stuck cells.
    o.trace = [this](const char* direction, uint8_t, const sim::Bytes&) {
      // model_ is still null for a frame that arrives between Start() and the WithDevice call
      // below. Comparing through string_view compares the text, not the pointers.
      if (model_ == nullptr || std::string_view(direction) != "rx") return;
      // Entries are applied in the order they were added, so where two overlap the later one wins.
      for (const auto& c : stuck_) model_->Poke(c.location, c.address, c.bytes);
    };
    // The callback in `o` has captured `this`, so the object must keep its address. The unique_ptr
    // member and the declared destructor leave the class neither copyable nor movable.
    sim_ = std::make_unique<sim::PtySimulator>(o);
    Released([&] {
      sim_->Start();
      // Keeps the model's address for the callback, which cannot call WithDevice itself because it
      // already runs under the device's lock.
      sim_->WithDevice([&](sim::DeviceModel& m) { model_ = &m; });
    });
  }
  // Members are destroyed in reverse order, stuck_ before sim_. Without this stop the serving
  // thread could still run the callback on a vector that is gone.
  ~Simulator() { Stop(); }

  void Stop() {
    if (!sim_) return;
    // The caller must hold the GIL on entry. It is given up while the simulator stops and is
    // destroyed, so other Python threads can go on meanwhile, and taken back on return.
    py::gil_scoped_release nogil;
    sim_->Stop();
    sim_.reset();
  }
  // The one gate to the simulator for the bound methods: after Stop() they raise ValueError here
  // instead of following a null pointer.
  sim::PtySimulator& Sim() {
    if (!sim_) throw py::value_error("the simulator is stopped");
    return *sim_;
  }

  void Stick(uint8_t location, uint16_t address, const sim::Bytes& bytes) {
    // The entry and the first write happen under one hold of the lock, so no frame is handled
    // between them. Writing at once matters for a peek made before the next frame arrives.
    Sim().WithDevice([&](sim::DeviceModel& m) {
      stuck_.push_back({location, address, bytes});
      m.Poke(location, address, bytes);
    });
  }

 private:
  struct Stuck {
    uint8_t location;
    uint16_t address;
    sim::Bytes bytes;
  };
  // Null once stopped; Stop() and Sim() test this.
  std::unique_ptr<sim::PtySimulator> sim_;
  sim::DeviceModel* model_ = nullptr;  // under the device's lock
  std::vector<Stuck> stuck_;           // under the device's lock
};

// Must run before the callers' casts to 8 and 16 bits, where location 256 would silently turn into
// 0.
void Address(int64_t location, int64_t address) {
  if (location < 0 || location > 255) throw py::value_error("location must be 0 to 255");
  if (address < 0 || address > 0xFFFF) throw py::value_error("address must be 0 to 0xFFFF");
}

// `baud` and `equipment` are the tool's names; the old `rate` and `device`
// are taken in their place, not beside them.
int64_t Renamed(const py::object& value, const py::object& old, const char* name, const char* old_name,
                int64_t fallback) {
  // None stands for "not given", so baud=0 stays 0 and does not fall back to 115200. Giving both
  // names is refused even when their values agree.
  if (!old.is_none()) {
    if (!value.is_none())
      throw py::type_error(std::string("give ") + name + " or its old name " + old_name + ", not both");
    return old.cast<int64_t>();
  }
  return value.is_none() ? fallback : value.cast<int64_t>();
}

}  // namespace

void BindSimulator(py::module_& m) {
  py::class_<Simulator>(m, "Simulator", R"(Simulator(baud=115200, equipment=0, *, seed=1, rx=None, tx=None)

A simulated ZRP device served on a pseudo-terminal from its own thread, the
same one as `brevlink --sim` and brevlink-sim: open it with
brevlink.open(device=sim.path). `baud` paces its line (0: unpaced),
`equipment` is the device number it answers to, as the tool's --baud and
--equipment (the old names `rate` and `device` are still taken). `rx` (towards the device)
and `tx` (towards the host) spoil the line as brevlink-sim's --rx-* and
--tx-* options do, each a dict of "corrupt", "drop", "noise" (probabilities
per byte), "noise_between" (per answer, or per write of the host),
"repeat" and "foreign" (towards the host, per answer: sent twice; another
device's answer to a read first), "delay_ms", "silent_after" and
"hangup_after" (frames); `seed` makes the
faults reproducible. A context manager; stop() ends it.)")
      .def(py::init([](const py::object& baud, const py::object& equipment, int64_t seed, const py::object& rx,
                       const py::object& tx, const py::object& rate, const py::object& device) {
             return std::make_unique<Simulator>(Renamed(baud, rate, "baud", "rate", 115200),
                                                Renamed(equipment, device, "equipment", "device", 0), seed, rx, tx);
           }),
           "baud"_a = py::none(), "equipment"_a = py::none(), py::kw_only(), "seed"_a = 1, "rx"_a = py::none(),
           "tx"_a = py::none(), "rate"_a = py::none(), "device"_a = py::none())
      .def_property_readonly(
          "path", [](Simulator& s) { return s.Sim().slave_path(); }, "The terminal to open.")
      .def(
          "peek",
          [](Simulator& s, int64_t location, int64_t address, int64_t length) {
            Address(location, address);
            // 65536 bytes is the whole 16-bit address space once, so no cell is returned twice.
            if (length < 0 || length > 0x10000) throw py::value_error("length must be 0 to 65536");
            sim::Bytes b = s.Sim().Peek(static_cast<uint8_t>(location), static_cast<uint16_t>(address),
                                        static_cast<size_t>(length));
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
          },
          "location"_a, "address"_a, "length"_a, "The device's memory, as it is now (addresses wrap).")
      .def(
          "poke",
          [](Simulator& s, int64_t location, int64_t address, const py::handle& data) {
            // The address is checked and the data converted before Sim() is asked, so a bad
            // location is reported even on a stopped simulator. A poke over stuck cells lasts only
            // until the next frame towards the device.
            Address(location, address);
            TB tb = BytesOf(data, "data");
            s.Sim().Poke(static_cast<uint8_t>(location), static_cast<uint16_t>(address), tb.bytes());
          },
          "location"_a, "address"_a, "data"_a, "Sets the device's memory, as a preload does.")
      .def(
          "stick",
          [](Simulator& s, int64_t location, int64_t address, const py::handle& data) {
            Address(location, address);
            TB tb = BytesOf(data, "data");
            s.Stick(static_cast<uint8_t>(location), static_cast<uint16_t>(address), tb.bytes());
          },
          "location"_a, "address"_a, "data"_a,
          "Makes the cells from `address` on hold `data`, whatever the host writes there: a memory that does not "
          "take a write, for a verify to find.")
      .def(
          "ignore_next_frames", [](Simulator& s, int n) { s.Sim().IgnoreNextFrames(n); }, "n"_a,
          "The device stays silent for the next `n` frames it receives.")
      .def("stop", &Simulator::Stop, "Stops the device and closes its terminal; a second stop does nothing.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Simulator& s, py::args) { s.Stop(); });

  // For the tests of network device names: a real ser2net in front of a
  // terminal, as the project's own network tests run it.
  py::class_<sim::Ser2NetServer>(m, "_Ser2Net")
      .def(py::init([](const std::string& path, bool raw) {
             // Asked first, so that a machine without ser2net gets a clear ValueError before a
             // server is constructed.
             if (!sim::Ser2NetServer::Available()) throw py::value_error("ser2net is not installed");
             return Released([&] {
               return std::make_unique<sim::Ser2NetServer>(
                   std::vector<std::string>{path},
                   raw ? sim::Ser2NetServer::Accepter::Raw : sim::Ser2NetServer::Accepter::Rfc2217);
             });
           }),
           "path"_a, "raw"_a = false)
      .def_property_readonly("url", [](const sim::Ser2NetServer& s) { return s.url(); })
      .def_static("available", &sim::Ser2NetServer::Available);
}

}  // namespace brevlink::python
