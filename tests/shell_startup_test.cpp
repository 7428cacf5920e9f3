/*
 * Exercises how objects are created by name and how start-up fills the globals. Names go through a
 * registry, where a ScopedRegistration puts a test's own factory in place for one scope; the
 * factory object, the design form and a port's control all draw on it. The start-up tests run
 * EnsureStarted on threads of their own, because the helpers it creates are held per thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "component/dummy.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/design_form.h"
#include "shell/globals.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "tests/support/fake_serial_control.h"

namespace brevlink {
namespace {

// These tests are about the object model; no port is opened, so a control
// without a device will do.
class ShellTest : public ::testing::Test {
 protected:
  // Held as a member so that the fake stays registered for the whole test body, including ports
  // created indirectly through a Protocole.
  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<test::FakeSerialControl>(); }};
};

TEST_F(ShellTest, CreateInterfaceHandsOutOnlyExactNames) {
  Dummy factory;
  auto p = std::dynamic_pointer_cast<Protocole>(factory.CreateInterface("Protocole"));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->mAE, nullptr);
  EXPECT_NE(p->Com, nullptr);
  EXPECT_NE(p->Extend, nullptr);
  EXPECT_NE(p->Internal, nullptr);
  // A different case, a trailing space, the names of other classes and an empty name all give
  // null, not an error.
  for (const char* name : {"protocole", "Protocole ", "ComPort", "SharedConnection", "AutoErrors", ""})
    EXPECT_EQ(factory.CreateInterface(name), nullptr) << '"' << name << '"';
}

TEST_F(ShellTest, EachProtocoleIsNewWithItsOwnPort) {
  Dummy factory;
  auto a = std::dynamic_pointer_cast<Protocole>(factory.CreateInterface("Protocole"));
  auto b = std::dynamic_pointer_cast<Protocole>(factory.CreateInterface("Protocole"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(a->Com, b->Com);
  // Comparing the ports alone would not show a control shared between two of them.
  EXPECT_NE(a->Com->Control(), b->Com->Control());
}

// The same creation through Call, with the name and the result passed as Variants. An unknown name
// comes back as an empty object reference, so the caller has to test for null.
TEST_F(ShellTest, FactoryIsCallableByName) {
  auto factory = std::make_shared<Dummy>();
  ObjectRef p = factory->Call("CreateInterface", {Variant("Protocole")}).ToObject();
  EXPECT_NE(std::dynamic_pointer_cast<Protocole>(p), nullptr);
  EXPECT_EQ(factory->Call("CreateInterface", {Variant("Nope")}).ToObject(), nullptr);
}

TEST(Startup, EachThreadGetsItsOwnFourHelpersOnce) {
  EnsureStarted();
  const Globals& mine = ThreadGlobals();
  // The raw address is kept to show that the second EnsureStarted leaves the existing helper in
  // place instead of making a new one.
  auto* string_helper = mine.string_helper.get();
  EnsureStarted();  // a second run changes nothing
  EXPECT_EQ(ThreadGlobals().string_helper.get(), string_helper);
  ASSERT_TRUE(mine.string_helper && mine.time_helper && mine.standard_tools && mine.file_tools);

  // These addresses are only compared after the join, never followed, since the helpers may be
  // gone with their thread. This thread's helpers are still alive then, so a shared one would show
  // up as an equal address.
  const void* other[4] = {};
  std::thread t([&] {
    // Start-up on the first thread does not count for this one, which has to call EnsureStarted
    // itself.
    EXPECT_FALSE(ThreadGlobals().started);
    EnsureStarted();
    const Globals& g = ThreadGlobals();
    other[0] = g.string_helper.get();
    other[1] = g.time_helper.get();
    other[2] = g.standard_tools.get();
    other[3] = g.file_tools.get();
  });
  t.join();
  EXPECT_NE(other[0], mine.string_helper.get());
  EXPECT_NE(other[1], mine.time_helper.get());
  EXPECT_NE(other[2], mine.standard_tools.get());
  EXPECT_NE(other[3], mine.file_tools.get());
  for (const void* p : other) EXPECT_NE(p, nullptr);
}

TEST(Startup, AHelperThatCannotBeCreatedStopsStartupThere) {
  // A new thread begins with empty globals; on a thread already started, EnsureStarted would
  // change nothing and the failing factory would not be reached.
  std::thread t([] {
    // Comes before the override, so that the failing factory is what the time helper's name leads
    // to.
    RegisterBuiltInObjects();
    ScopedRegistration broken(kTimeHelperName, []() -> ObjectRef { Raise(kErrCannotCreateObject); });
    try {
      EnsureStarted();
      ADD_FAILURE() << "start-up should fail";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), kErrCannotCreateObject);
    }
    // Helpers are created in the order string, time, standard tools, file tools. The one made
    // before the failure stays, and the two after it are not attempted.
    const Globals& g = ThreadGlobals();
    EXPECT_NE(g.string_helper, nullptr);
    EXPECT_EQ(g.time_helper, nullptr);
    EXPECT_EQ(g.standard_tools, nullptr);
    EXPECT_EQ(g.file_tools, nullptr);
    // Using the missing helper raises its own error number, not the one that start-up failed with.
    try {
      ZrpTime();
      ADD_FAILURE();
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), kErrObjectNotSet);
    }
  });
  t.join();
}

TEST(CreateThroughFactory, SplitsAtTheFirstDotAndCleansUp) {
  RegisterBuiltInObjects();
  std::vector<std::string> asked;
  // Each factory made here logs the class name it is asked for into the shared list, which is
  // declared before the registration and so outlives it.
  auto spy = [&asked] {
    auto f = HostObject::Make();
    f->Method("CreateInterface", [&asked](Args a) {
      asked.push_back(a[0].ToString());
      return Variant(ObjectRef(HostObject::Make()));
    });
    return ObjectRef(f);
  };
  ScopedRegistration r("Lib.Dummy", spy);
  // "Lib.Some.Class" splits into "Lib", whose factory is registered as "Lib.Dummy", and
  // "Some.Class", which is passed on with its dot intact.
  EXPECT_NE(CreateThroughFactory("Lib.Some.Class"), nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"Some.Class"});
  EXPECT_EQ(CreateThroughFactory("NoDot"), nullptr);
  // The name without a dot gave null without any factory being asked.
  EXPECT_EQ(asked.size(), 1u);
}

TEST(DesignForm, CounterAndControls) {
  RegisterBuiltInObjects();
  DesignForm form;
  EXPECT_EQ(form.Counter(), "0");
  ScopedRegistration r("Test.Control", [] { return ObjectRef(HostObject::Make()); });
  ObjectRef c = form.AddControl("Test.Control", "Ctl0");
  EXPECT_EQ(form.Control("Ctl0"), c);
  // A name already in use on the form is refused, even for the same class.
  EXPECT_THROW(form.AddControl("Test.Control", "Ctl0"), RuntimeError);
  form.RemoveControl("Ctl0");
  EXPECT_EQ(form.Control("Ctl0"), nullptr);
  // An unregistered class throws here, whereas looking up an absent control gives null.
  EXPECT_THROW(form.AddControl("No.Such", "X"), RuntimeError);
}

TEST_F(ShellTest, PortControlIsNamedFromTheFormCounterAndSetToBinary) {
  auto port = ComPort::Create();
  auto control = std::dynamic_pointer_cast<test::FakeSerialControl>(port->Control());
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->input_mode_, 1);
  // Each port has a form of its own, so its control is always the first.
  ASSERT_NE(port->Design(), nullptr);
  // The counter starts at "0", which gives the name ComNew0, and stands at "1" once the control is
  // added.
  EXPECT_EQ(port->Design()->Control("ComNew0"), port->Control());
  EXPECT_EQ(port->Design()->Counter(), "1");
  // Destroy drops both the form and the control, but the port object can still be asked for them
  // and answers null.
  port->Destroy();
  EXPECT_EQ(port->Design(), nullptr);
  EXPECT_EQ(port->Control(), nullptr);
}

}  // namespace
}  // namespace brevlink
