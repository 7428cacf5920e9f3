// Port discovery over twenty mapped port numbers, and shared connections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "component/dummy.h"
#include "discovery/combo_box.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/settings_store.h"
#include "shell/object_registry.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

using test::PtyPair;
using Items = std::vector<std::string>;

// Fixture in which port numbers 1 to 21 are mapped to paths through environment variables. A test
// turns the numbers it needs into pseudo-terminals before it calls CreateComList; the rest stay
// absent.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scan writes the port it found into the settings, so they are redirected to a file in the
    // temporary directory before anything runs.
    env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
    // Every tested number points at a path that does not exist, so the
    // machine's own ports never take part.
    for (int n = 1; n <= 21; ++n) env_.Set("BREVLINK_COM" + std::to_string(n), dir_.File("absent" + std::to_string(n)));
  }
  // Port n becomes a pseudo-terminal.
  PtyPair& Pty(int n) {
    // Held by pointer so that the reference returned here stays valid when a later call makes the
    // vector grow.
    ptys_.push_back(std::make_unique<PtyPair>());
    env_.Set("BREVLINK_COM" + std::to_string(n), ptys_.back()->slave_path());
    return *ptys_.back();
  }
  // Port n becomes a pseudo-terminal that another descriptor holds.
  void HeldPty(int n) {
    PtyPair& p = Pty(n);
    // An flock lock belongs to the open file description, so a second open of the same path runs
    // into it even inside this process. The descriptor stays open until TearDown, and there is
    // room for one, so a test can hold one port.
    held_ = ::open(p.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);
  }
  void TearDown() override {
    if (held_ >= 0) ::close(held_);
  }
  // A combo box holding `n` items with `index` selected.
  static std::shared_ptr<ComboBox> Combo(int n, int16_t index) {
    auto c = ComboBox::Make();
    // The items get names no port has, so any that survive FillCombo show up in the comparison of
    // Items().
    for (int i = 0; i < n; ++i) c->AddItem("old" + std::to_string(i));
    c->ListIndex(index);
    return c;
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  std::vector<std::unique_ptr<PtyPair>> ptys_;
  int held_ = -1;
  DetectComs detect_;
};

// With nothing to list, the combo box is still emptied and gets one placeholder, selected at index
// 0 whatever was selected before. This holds both without a scan and after a scan that found
// nothing.
TEST_F(DiscoveryTest, NoPortOpensLeavesOneItemSelected) {
  auto combo = Combo(3, 1);
  EXPECT_EQ(detect_.FillCombo(combo, ""), 0) << "before any CreateComList";
  EXPECT_EQ(combo->Items(), Items{"No available connection"});
  EXPECT_EQ(combo->ListIndex(), 0);

  EXPECT_EQ(detect_.CreateComList(), 0);
  EXPECT_EQ(detect_.EntryCount(), 0);
  combo = Combo(3, 2);
  EXPECT_EQ(detect_.FillCombo(combo, "COM1"), 0);
  EXPECT_EQ(combo->Items(), Items{"No available connection"});
  EXPECT_EQ(combo->ListIndex(), 0);
  // A scan that opens no port stores no port number.
  EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), std::nullopt);
}

TEST_F(DiscoveryTest, FreeAndHeldPortsAreListedInOrder) {
  Pty(1);
  HeldPty(2);
  Pty(3);
  Pty(21);  // beyond the tested range
  // A value is stored beforehand to show that the scan replaces it. Port 2 is held and 21 is not
  // tested, so 3 is the highest that opened and takes the place of 7.
  SettingsStore::Put("User", "Communication Port", "7");
  EXPECT_EQ(detect_.CreateComList(), 0);

  ASSERT_EQ(detect_.EntryCount(), 3);
  const auto& e = detect_.Entries();
  EXPECT_EQ(e[0].Name, "COM1");
  EXPECT_EQ(e[1].ComNo, 2);
  EXPECT_TRUE(e[1].InUse);
  EXPECT_FALSE(e[2].InUse);
  EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), "3") << "the highest port that opened";

  auto combo = ComboBox::Make();
  std::string in_use;
  EXPECT_EQ(detect_.FillCombo(combo, "", nullptr, &in_use), 0);
  EXPECT_EQ(combo->Items(), (Items{"COM1", "COM2 already in use", "COM3"}));
  EXPECT_EQ(in_use, " already in use") << "the caller's variable gets the default";
  EXPECT_EQ(combo->ListIndex(), -1);

  // A text that is not empty is appended as it stands, so the caller supplies the leading space.
  // The call that omits the pointer shows that FillCombo does not fall back on this variable.
  in_use = " (busy)";
  EXPECT_EQ(detect_.FillCombo(combo, ""), 0);
  EXPECT_EQ(combo->Items(), (Items{"COM1", "COM2 already in use", "COM3"})) << "an omitted text is the default";
  EXPECT_EQ(detect_.FillCombo(combo, "", nullptr, &in_use), 0);
  EXPECT_EQ(combo->Items(), (Items{"COM1", "COM2 (busy)", "COM3"}));
  EXPECT_EQ(in_use, " (busy)");

  // The tests left nothing open: every free port opens again.
  auto p = Protocole::Create();
  EXPECT_EQ(p->Com->TestCom(1), 0);
  EXPECT_EQ(p->Com->TestCom(3), 0);
}

TEST_F(DiscoveryTest, SelectionIsRestoredByPosition) {
  Pty(1);
  Pty(3);
  ASSERT_EQ(detect_.CreateComList(), 0);
  ASSERT_EQ(detect_.EntryCount(), 2);
  // Two ports give the positions 0 and 1. A selection at 2 is past the end and becomes -1, while 1
  // stays 1 although the item there is a different one. The name passed in matches no port and
  // changes nothing.
  struct Case {
    int16_t before, after;
  } cases[] = {{2, -1}, {1, 1}, {0, 0}, {-1, -1}};
  for (const auto& c : cases) {
    auto combo = Combo(4, c.before);
    EXPECT_EQ(detect_.FillCombo(combo, "anything"), 0);
    EXPECT_EQ(combo->Items(), (Items{"COM1", "COM3"}));
    EXPECT_EQ(combo->ListIndex(), c.after) << "selected before: " << c.before;
  }
}

// An object that lacks a member used before the first change is no combo box:
// 0, and nothing is called on it that changes it.
TEST_F(DiscoveryTest, SomethingElseIsNoComboBox) {
  struct Case {
    const char* name;
    bool list_count, list_index, clear;
  } cases[] = {
      {"only Clear", false, false, true},
      {"no ListIndex", true, false, true},
      {"no Clear", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in_use;
    auto not_combo = HostObject::Make();
    // Raised by the ListIndex setter, Clear and AddItem, the members that change something.
    // Reading ListCount or ListIndex is allowed and does not count.
    bool touched = false;
    if (c.list_count) not_combo->Property("ListCount", [] { return Variant(int16_t{0}); });
    if (c.list_index)
      not_combo->Property(
          "ListIndex", [] { return Variant(int16_t{0}); }, [&](const Variant&) { touched = true; });
    if (c.clear)
      not_combo->Method("Clear", [&](Args) {
        touched = true;
        return Variant();
      });
    not_combo->Method("AddItem", [&](Args) {
      touched = true;
      return Variant();
    });
    EXPECT_EQ(detect_.FillCombo(not_combo, "", nullptr, &in_use), 0);
    EXPECT_FALSE(touched);
    // The default text is written back even though the object was turned down.
    EXPECT_EQ(in_use, " already in use");
  }
  EXPECT_EQ(detect_.FillCombo(nullptr, ""), 0);
}

TEST_F(DiscoveryTest, AComboBoxThatFailsStopsWithItsNumber) {
  auto combo = HostObject::Make();
  std::vector<std::string> added;
  combo->Property("ListCount", [] { return Variant(int16_t{0}); });
  // Selecting the placeholder is the step that fails. FillCombo returns the raised number instead
  // of letting the error through, and the item added before it stays: nothing is rolled back.
  combo->Property(
      "ListIndex", [] { return Variant(int16_t{-1}); }, [](const Variant&) { Raise(380); });
  combo->Method("Clear", [](Args) { return Variant(); });
  combo->Method("AddItem", [&](Args a) {
    added.push_back(a[0].ToString());
    return Variant();
  });
  EXPECT_EQ(detect_.FillCombo(combo, ""), 380);
  EXPECT_EQ(added, Items{"No available connection"});
}

TEST_F(DiscoveryTest, TheFactoryHandsItOutAndHostsCallItByName) {
  Pty(2);
  Dummy factory;
  ObjectRef detect = factory.CreateInterface("DetectComs");
  ASSERT_TRUE(std::dynamic_pointer_cast<DetectComs>(detect));
  EXPECT_NE(detect, factory.CreateInterface("DetectComs"));
  EXPECT_EQ(detect->Call("CreateComList", {}).ToInt32(), 0);
  auto combo = ComboBox::Make();
  // Kept in a named vector because Call writes the default text back into the fourth element,
  // which is read afterwards.
  std::vector<Variant> args = {Variant(ObjectRef(combo)), Variant("COM2"), Variant(false), Variant("")};
  EXPECT_EQ(detect->Call("FillCombo", args).ToInt32(), 0);
  EXPECT_EQ(args[3].ToString(), " already in use") << "written back by reference";
  EXPECT_EQ(combo->Items(), Items{"COM2"});
}

TEST_F(DiscoveryTest, AFailingScanPassesItsErrorOn) {
  // The serial control's factory gives a null reference here. Unlike FillCombo, CreateComList does
  // not turn the failure into a status: it throws, and the entry list stays empty.
  ScopedRegistration no_control(kSerialControlName, [] { return ObjectRef(); });
  EXPECT_THROW(detect_.CreateComList(), RuntimeError);
  EXPECT_EQ(detect_.EntryCount(), 0);
}

TEST(SharedConnection, FindsOnlyListedOpenPorts) {
  // The walk goes over the list behind ConnectionList(), which is still empty here, so no number
  // finds anything.
  SharedConnection shared;
  for (int16_t n : {0, 1, 20}) EXPECT_EQ(shared.FindExistingConnection(n), nullptr) << n;

  // Filled by hand, the walk finds the first whose open port matches.
  test::TempDir dir;
  test::ScopedEnv env;
  PtyPair pty;
  env.Set("BREVLINK_SETTINGS", dir.File("settings.ini"));
  env.Set("BREVLINK_COM5", pty.slave_path());
  auto closed = Protocole::Create();
  auto open = Protocole::Create();
  ASSERT_EQ(open->Com->TestCom(5), 0);
  // The order matters: for port 5 the walk passes over the closed connection, which reads 0, and
  // stops at the second. Port 0 matches the first one.
  ConnectionList() = {closed, open};
  EXPECT_EQ(shared.FindExistingConnection(5), open);
  EXPECT_EQ(shared.FindExistingConnection(0), closed) << "a closed port reads 0";
  EXPECT_EQ(shared.FindExistingConnection(6), nullptr);
  // The list outlives the test. Clearing it drops its references, so the connections go before the
  // pseudo-terminal does and later tests start with an empty list.
  ConnectionList().clear();
}

}  // namespace
}  // namespace brevlink
