// The extension module brevlink._brevlink: the everyday API (open, Link,
// the port list) and the ported object model (object_model.cpp).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "link/port_list.h"
#include "python/src/failures.h"
#include "python/src/link.h"
#include "python/src/python_calls.h"
#include "shell/globals.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

// These three are defined in other source files and declared by hand here, so they have to stay
// outside the unnamed namespace below: inside it they would name different, undefined functions. A
// change to one of their signatures must be repeated here.
void BindObjectModel(py::module_& m);
void BindSimulator(py::module_& m);
void BindImage(py::module_& m);

namespace {

// Turns a path argument into text through os.fspath, so a pathlib.Path for /dev/ttyS2 and the
// plain string give the same result. `name` is the argument's name for the messages; "port" gets
// its own wording because that argument also takes numbers. It calls into Python, so the GIL must
// be held.
std::string DevicePath(const py::object& device, const std::string& name) {
  // Checked before os.fspath is called so that a wrong type, such as a float or bytes, is reported
  // under the argument's name.
  if (!py::isinstance<py::str>(device) && !py::hasattr(device, "__fspath__"))
    throw py::type_error(
        name + (name == "port" ? " must be a port number, a path or a URL" : " must be a str or os.PathLike of str"));
  py::object path = py::module_::import("os").attr("fspath")(device);
  // os.fspath also accepts an object whose __fspath__ returns bytes; that result is refused here
  // rather than decoded.
  if (!py::isinstance<py::str>(path)) throw py::type_error(name + " must be a str or os.PathLike of str");
  return path.cast<std::string>();
}

// Turns the Python arguments into LinkOptions and hands them to a new Link. The argument checks in
// this function all come before the Link is made, so a bad argument found here leaves nothing to
// undo. It runs with the GIL held, since it inspects Python objects, and the returned unique_ptr
// passes ownership to the Python side.
std::unique_ptr<Link> Open(const py::object& port, const py::object& device, bool sim, int64_t baud, int64_t equipment,
                           bool late, const py::object& trace) {
  LinkOptions o;
  // Counts the ways of choosing a link that were given: open(3, sim=True) reaches 2 and is refused
  // below, while 0 is allowed and leaves both o.port and o.path unset.
  int chosen = 0;
  if (!port.is_none()) {
    ++chosen;
    // As --port: a number through the port mapping, or a path or a URL.
    if (py::isinstance<py::bool_>(port)) throw py::type_error("port must be a port number, a path or a URL");
    // bool is a subclass of int in Python, so True would pass this test as port 1 if the check
    // above had not refused it. A string of digits is no int: "3" becomes a path.
    if (py::isinstance<py::int_>(port))
      o.port = port.cast<int64_t>();
    else
      o.path = DevicePath(port, "port");
  }
  if (!device.is_none()) {
    ++chosen;
    // This may overwrite a path that `port` has just set, but such a path never reaches a Link,
    // because `chosen` is then at least 2 and the call fails.
    o.path = DevicePath(device, "device");
  }
  chosen += sim ? 1 : 0;
  if (chosen > 1) throw py::value_error("port, device and sim choose the link: give one of them");
  if (o.port) CheckRange("port", *o.port, 1, 32767);
  if (o.path && o.path->empty()) throw py::value_error("device must be a path, not ''");
  // "COM3", as the port list names it, is port 3.
  if (o.path && o.path->size() > 3 && (o.path->compare(0, 3, "COM") == 0 || o.path->compare(0, 3, "com") == 0) &&
      o.path->find_first_not_of("0123456789", 3) == std::string::npos && o.path->size() < 9) {
    // For "COM3" the text after the prefix is "3", so the port becomes 3 and the path is cleared,
    // leaving one of the two set. The size limit allows at most five digits, which std::stoll
    // converts without overflow. A bare "COM", a mixed-case "Com3" or "COM3x" does not match and
    // stays a path.
    o.port = std::stoll(o.path->substr(3));
    o.path.reset();
  }
  CheckRange("baud", baud, 1, 4000000);
  // Has to precede the cast to uint8_t below, which would silently wrap 256 to 0.
  CheckRange("equipment", equipment, 0, 255);
  o.baud = baud;
  o.equipment = static_cast<uint8_t>(equipment);
  o.late = late;
  if (!trace.is_none() && trace.cast<bool>()) o.trace = TraceTo(stderr);
  return std::make_unique<Link>(std::move(o), sim);
}

// The port list as brevlink._ports.ports() reads it: {"ports": [...],
// "unmapped": [...]} with the members of PortEntry.
py::dict Ports(bool scan, bool set_default) {
  // Declared outside the lambda because only C++ data may be handled while the GIL is released;
  // the Python lists and dicts are built from it afterwards.
  PortList list;
  try {
    list = Released([&] {
      // The lock is taken inside Released, once the GIL has been let go. Waiting for it with the
      // GIL held could deadlock with a thread that holds the lock and needs the GIL for a
      // callback.
      std::lock_guard lock(EnvironmentLock());
      EnsureStarted();
      return ListPorts(scan, set_default);
    });
  } catch (const ComponentFailure& e) {
    // Released rethrows after taking the GIL back, so Python may be used from here.
    RaiseFailure(e.failure);
  }
  py::list ports;
  for (const ListedPort& p : list.ports)
    ports.append(py::dict("number"_a = p.number, "name"_a = p.name, "path"_a = p.path, "in_use"_a = p.in_use));
  py::list unmapped;
  for (const Suggestion& s : list.unmapped) {
    // Only "map" comes from the suggestion itself; the other seven members describe the device it
    // is for.
    const SerialDevice& d = s.device;
    unmapped.append(py::dict("path"_a = d.path, "by_id"_a = d.by_id, "vendor_id"_a = d.vendor_id,
                             "product_id"_a = d.product_id, "manufacturer"_a = d.manufacturer, "product"_a = d.product,
                             "serial"_a = d.serial, "map"_a = s.map));
  }
  return py::dict("ports"_a = ports, "unmapped"_a = unmapped);
}

constexpr const char* kOpenDoc =
    R"(open(port=None, device=None, sim=False, baud=115200, equipment=0, late=True, trace=None) -> Link

Opens a link to a device, as the brevlink command line does with --port,
--device and --sim. Give at most one of:

  port    a port number, through the port mapping (BREVLINK_COM<n>, the
          settings file's [Ports], else /dev/ttyS<n-1>; "COM3" is port 3);
          or, as --port takes it, a device path or a URL; see docs/ports.md
  device  a device path or a URL (a str or os.PathLike), like --device
  sim     True: a simulated device started for this link and stopped with it

With none of them, the last port used is opened. `baud` is the line rate,
`equipment` the device number addressed, `late` allows late checking of
answers (faster bulk transfers), `trace` prints every frame on stderr.

The link is a context manager: `with brevlink.open(sim=True) as link: ...`
closes it at the end. Raises PortError when the port cannot be opened,
ValueError for a bad argument.)";

}  // namespace

}  // namespace brevlink::python

// The name given here must equal the last part of the import name, because Python looks for the
// function PyInit__brevlink when it loads the module.
PYBIND11_MODULE(_brevlink, m) {
  using namespace brevlink::python;
  m.doc() = "The native part of brevlink; import brevlink instead.";
  // The docstrings carry the signatures as a Python user writes them.
  py::options options;
  // Holds until `options` is destroyed at the end of this function, so it also covers what the
  // three Bind functions called below register.
  options.disable_function_signatures();
  m.attr("__version__") = BREVLINK_VERSION;

  // No constructor is bound, so calling Link() from Python raises TypeError; instances come from
  // functions such as open(). The default holder is std::unique_ptr, which matches what Open
  // returns. Arguments listed after a py::kw_only() marker can be given by keyword only.
  py::class_<Link>(m, "Link", R"(A link to one device, from brevlink.open().

Locations are 0 to 255, addresses 0 to 0xFFFF. Every call that waits on the
line releases the GIL; a link may be used from any thread, one call at a
time. Failures raise brevlink.Error (or TimeoutError, PortError,
VerifyError); bad arguments raise ValueError or TypeError before anything
is sent.)")
      .def("status", &Link::Status, R"(status() -> Status

Reads the device's status report. str() of the result is the text that
`brevlink status` prints; the decoded fields are its attributes.)")
      .def("info", &Link::Info, "block"_a = 0, R"(info(block=0) -> bytes

The device's information block number `block` (0 to 255).)")
      .def("read", &Link::Read, "location"_a, "address"_a, "length"_a, py::kw_only(), "resume"_a = 10,
           "progress"_a = py::none(),
           R"(read(location, address, length, *, resume=10, progress=None) -> bytes

Reads `length` bytes of `location` from `address` on (plain addresses), as
`brevlink read` does: through the resilient transfer, which resumes from
the first byte not confirmed after a failure of the line (a time-out, a
spoilt answer, a frame the device counted as spoilt), up to `resume` times
in a row without a byte confirmed (0 to 1000), and sends shorter frames while the line is
noisy. resume=None is the tool's --no-resume: one plain copy that fails at
the first failure of the line. A refusal by the device fails at once.

A failure raises brevlink.Error (or a subclass) whose `confirmed` is the
bytes of the block read and `resume_address` the address to go on from;
the line's summary is in `last_transfer`, after a failure too.

`progress`, when given, is called as progress(done_bytes, total_bytes) as
the transfer moves, and a last time with done_bytes == total_bytes; on a
noisy line done_bytes may step back to what is confirmed when a piece is
sent again. An exception it raises stops the transfer and comes out of
this call; the link stays usable.)")
      .def("write", &Link::Write, "location"_a, "address"_a, "data"_a, py::kw_only(), "verify"_a = false,
           "max_address"_a = 0xFFFF, "resume"_a = 10, "progress"_a = py::none(),
           R"(write(location, address, data, *, verify=False, max_address=0xFFFF, resume=10, progress=None) -> None

Writes `data` (any bytes-like object: bytes, bytearray, memoryview, a numpy
array; its raw bytes) to `location` from `address` on, as `brevlink write`
does. `max_address` is the highest address the block may reach; a longer
block fails with 0x8004001E before anything is written. `resume` as for
read(). With `verify`, the block is read back; chunks that differ are
written again and read back again, up to `resume` rounds, and VerifyError
names the first address whose difference persisted (resume=None: one
plain read-back, no writing again). A failure's `confirmed` is the bytes
surely written, `resume_address` the address to go on from. `progress` as
for read(); it follows the write, not the read-back.)")
      .def("move", &Link::Move, "location"_a, "source"_a, "destination"_a, "length"_a,
           R"(move(location, source, destination, length) -> None

Moves `length` units of `location` from address `source` to `destination`
inside the device, with one copy command.)")
      .def("execute", &Link::Execute, "location"_a, "address"_a, py::kw_only(), "high_priority"_a = false,
           R"(execute(location, address, *, high_priority=False) -> int

Runs the code at `address` of `location` once; returns the group number the
device gave it.)")
      .def("kill_group", &Link::KillGroup, "group"_a, R"(kill_group(group) -> None

Stops command group `group` (0 to 255).)")
      .def("suspend", &Link::Suspend, "ms"_a, py::kw_only(), "all"_a = false, R"(suspend(ms, *, all=False) -> None

Suspends the device's read stack (with `all`, everything) for `ms`
milliseconds (0 to 32767).)")
      .def("reset", &Link::Reset, py::kw_only(), "flash"_a = true, R"(reset(*, flash=True) -> None

Resets the device's CPU; flash=False resets without the flash (NoFlash).
The device does not answer a reset.)")
      .def("close", &Link::Close, R"(close() -> None

Closes the link; for a port number (or the last port used) the port and its
settings are stored as the last used, as the command line does. A second
close does nothing.)")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Link& l, py::args) { l.Close(); })
      .def_property_readonly("closed", &Link::closed, "True once the link is closed.")
      .def_property_readonly("path", &Link::path, "The device path of the link's port.")
      .def_property_readonly("port", &Link::port, "The port number the link uses.")
      .def_property_readonly("baud", &Link::baud, "The line rate.")
      .def_property_readonly("equipment", &Link::equipment, "The device number addressed.")
      .def_property_readonly("last_transfer", &Link::last_transfer,
                             "brevlink.Transfer: how far the last read or write got and the line's quality "
                             "(frames re-sent, resumptions, smallest frame, errors the device counted); None "
                             "before the first.")
      .def("__repr__",
           [](const Link& l) { return "<brevlink.Link " + (l.closed() ? std::string("closed") : l.path()) + ">"; });

  // These defaults are repeated by hand in the first line of kOpenDoc, since generated signatures
  // are switched off; change both together.
  m.def("open", &Open, "port"_a = py::none(), "device"_a = py::none(), "sim"_a = false, "baud"_a = 115200,
        "equipment"_a = 0, "late"_a = true, "trace"_a = py::none(), kOpenDoc);
  m.def("_ports", &Ports, "scan"_a = false, "set_default"_a = false,
        "The port list as a dict of lists (see brevlink.ports).");

  // The Bind functions must run before the loop below, which looks up twelve class names on the
  // module: a name not registered by then raises AttributeError and the import fails.
  BindObjectModel(m);
  BindSimulator(m);
  BindImage(m);
  // The classes show as brevlink.X, where scripts find them.
  for (const char* name : {"Link", "Dummy", "Protocole", "AutoErrors", "ComPort", "ExtendProtocole",
                           "InternalProtocole", "DetectComs", "ComEntry", "SharedConnection", "ComboBox", "Simulator"})
    m.attr(name).attr("__module__") = "brevlink";
}
