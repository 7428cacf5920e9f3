// Port discovery: brevlink.ComEntry, DetectComs, SharedConnection, the
// connection list and ComboBox.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "discovery/combo_box.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "python/src/object_model_support.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace brevlink::python {

namespace {

// Gives Python the port scan, the search for a connection that is already open, the list this
// search works on, and a simple combo box. The list is reached through an empty view object: it
// stores nothing, and each of its methods asks ConnectionList() again, so the calling thread
// decides which list is seen. A host appends its Protocole objects to that list before
// SharedConnection can find them. The scan can fill either the combo box bound here or a host's
// own object.
class ConnectionListView {};

}  // namespace

void BindDiscovery(py::module_& m) {
  // A plain record without the Dispatch base; def_readonly makes its attributes fail on assignment
  // from Python.
  py::class_<ComEntry>(m, "ComEntry", "One port of DetectComs' list.")
      .def_readonly("Name", &ComEntry::Name)
      .def_readonly("ComNo", &ComEntry::ComNo)
      .def_readonly("InUse", &ComEntry::InUse)
      .def("__repr__", [](const ComEntry& e) { return "<brevlink.ComEntry " + e.Name + (e.InUse ? " in use>" : ">"); });

  py::class_<DetectComs, Dispatch, std::shared_ptr<DetectComs>>(
      m, "DetectComs", "Which COM ports 1 to 20 can be used; from Dummy().CreateInterface(\"DetectComs\").")
      .def("CreateComList",
           [](DetectComs& d) {
             return Locked([&] {
               std::lock_guard env(EnvironmentLock());
               return d.CreateComList();
             });
           })
      .def(
          "FillCombo",
          [](DetectComs& d, const py::handle& Combo, const std::string& PreviousName, const py::object& ShowModem,
             const py::object& InUsedStr) {
            ObjectRef combo = ToObject(Combo);
            // None must stay distinct from False: with ShowModem=None the optional stays empty and
            // FillCombo gets a null pointer, with False it gets a pointer to false. InUsedStr
            // works the same way, so an empty string is still a given value.
            std::optional<bool> show;
            if (!ShowModem.is_none()) show = ShowModem.cast<bool>();
            std::optional<std::string> in_use;
            if (!InUsedStr.is_none()) in_use = InUsedStr.cast<std::string>();
            // Both pointers refer to locals of this lambda and are valid only until FillCombo
            // returns.
            return Locked(
                [&] { return d.FillCombo(combo, PreviousName, show ? &*show : nullptr, in_use ? &*in_use : nullptr); });
          },
          "Combo"_a, "PreviousName"_a = "", "ShowModem"_a = py::none(), "InUsedStr"_a = py::none(),
          "Fills the combo box (any object with Clear, AddItem, ListCount and ListIndex); returns the status.")
      .def_property_readonly("Entries", [](DetectComs& d) { return Locked([&] { return d.Entries(); }); });

  py::class_<SharedConnection, Dispatch, std::shared_ptr<SharedConnection>>(
      m, "SharedConnection", "Finds a listed Protocole that holds a COM port open (see ConnectionList).")
      .def(py::init([] { return Locked([] { return std::make_shared<SharedConnection>(); }); }))
      .def(
          "FindExistingConnection",
          [](SharedConnection& s, int16_t ComNo) { return Locked([&] { return s.FindExistingConnection(ComNo); }); },
          "ComNo"_a);

  // append stores a shared_ptr, so the list keeps a Protocole alive after Python has dropped its
  // own reference, until clear is called.
  py::class_<ConnectionListView>(m, "_ConnectionList", "This thread's list of shared connections.")
      .def("append",
           [](ConnectionListView&, std::shared_ptr<Protocole> p) { Locked([&] { ConnectionList().push_back(p); }); })
      .def("clear", [](ConnectionListView&) { Locked([&] { ConnectionList().clear(); }); })
      .def("__len__", [](ConnectionListView&) { return Locked([&] { return ConnectionList().size(); }); })
      .def("__getitem__", [](ConnectionListView&, size_t i) {
        // The bounds check and the copy of the shared_ptr happen in one Locked call, so the list
        // can't shrink between them through another call that goes through Locked. The index is
        // unsigned, so -1 is refused with a TypeError and doesn't count from the end.
        auto p = Locked([&] { return i < ConnectionList().size() ? ConnectionList()[i] : nullptr; });
        // IndexError is also what ends a Python for loop here, since the class has no __iter__:
        // with two entries the loop asks for 0, 1 and 2, and stops at 2.
        if (!p) throw py::index_error();
        return p;
      });
  // Each call returns a new view, but as views hold no data, any two of them used on one thread
  // show the same list.
  m.def(
      "ConnectionList", [] { return ConnectionListView{}; },
      "The calling thread's connection list, which SharedConnection searches (empty until a host adds to it).");

  py::class_<ComboBox, Dispatch, std::shared_ptr<ComboBox>>(m, "ComboBox",
                                                            "A combo box for hosts without one of their own.")
      .def(py::init([] { return ComboBox::Make(); }))
      .def("Clear", [](ComboBox& c) { Locked([&] { c.Clear(); }); })
      .def(
          "AddItem", [](ComboBox& c, std::string item) { Locked([&] { c.AddItem(std::move(item)); }); }, "item"_a)
      .def_property_readonly("ListCount", [](ComboBox& c) { return Locked([&] { return c.ListCount(); }); })
      .def_property(
          "ListIndex", [](ComboBox& c) { return Locked([&] { return c.ListIndex(); }); },
          [](ComboBox& c, int16_t i) { Locked([&] { c.ListIndex(i); }); })
      .def_property_readonly("Items", [](ComboBox& c) { return Locked([&] { return c.Items(); }); })
      .def_property_readonly("Text", [](ComboBox& c) { return Locked([&] { return c.Text(); }); });
}

}  // namespace brevlink::python
