// Bad input from the host, one table: each case gives the number it should,
// reaches the host through its error object, and puts on the line nothing
// that should not go there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

constexpr int32_t kPastMaxAdress = -2147221474;  // 0x8004001E
constexpr int32_t kCannotOpen = -2147213311;     // 0x80042001

// What the host answers: visibly its own value, so that a status is known
// to have come from the host.
int32_t HostAnswer(int32_t n) { return n ^ 0x100; }

struct CommandCase {
  const char* name;
  std::function<int32_t(Protocole&)> run;
  int32_t number;     // the one report expected, 0 for none
  size_t frames = 0;  // frames that may go on the line
  std::string description = "";
};

TB Bytes(size_t n) { return TB::Zeros(n); }

const std::vector<CommandCase>& CommandCases() {
  static const std::vector<CommandCase> cases = {
      // Too many data bytes for one frame.
      {"WWrite of 257 bytes",
       [](Protocole& p) {
         TB d = Bytes(257);
         return p.WWrite(0, 0, 0, 1, 1, 0, 1, d);
       },
       6},
      {"TestDirect of 257 bytes",
       [](Protocole& p) {
         TB d = Bytes(257);
         return p.TestDirect(1, 0, 0, 1, 1, 0, 1, d);
       },
       6},
      {"ExecuteImmediateByStack of 255 bytes",
       [](Protocole& p) {
         uint8_t g = 0;
         TB d = Bytes(255);
         return p.ExecuteImmediateByStack(g, d);
       },
       6},
      {"ExecuteImmediateByGroup of 255 bytes",
       [](Protocole& p) {
         uint8_t g = 0;
         TB d = Bytes(255);
         return p.ExecuteImmediateByGroup(g, 1, 0, false, 1, d);
       },
       6},
      // Unallocated byte arrays.
      {"WWrite of an unallocated array",
       [](Protocole& p) {
         TB d;
         return p.WWrite(0, 0, 0, 1, 1, 0, 1, d);
       },
       9},
      {"TestDirect of an unallocated array",
       [](Protocole& p) {
         TB d;
         return p.TestDirect(1, 0, 0, 1, 1, 0, 1, d);
       },
       9},
      {"ExecuteImmediateByStack of an unallocated array",
       [](Protocole& p) {
         uint8_t g = 0;
         TB d;
         return p.ExecuteImmediateByStack(g, d);
       },
       9},
      // Negative and huge lengths.
      {"Copy of length -1", [](Protocole& p) { return p.Copy(0, 0, 0, 1, 1, 0x200, 1, -1, 1, 0x100); }, 6},
      {"Copy of length 65537", [](Protocole& p) { return p.Copy(0, 0, 0, 1, 1, 0x200, 1, 65537, 1, 0x100); }, 6},
      {"TestIndirect of length 70000",
       [](Protocole& p) { return p.TestIndirect(1, 0, 0, 1, 1, 0x200, 1, 70000, 1, 0x100); }, 6},
      {"MoveData of length -5 upwards", [](Protocole& p) { return p.Extend->MoveData(1, 0x100, 0x200, -5); }, 6},
      {"CopyZRPDataToTB of length -5 reads nothing",
       [](Protocole& p) {
         TB tb{1, 2, 3};
         const int32_t s = p.Extend->CopyZRPDataToTB(tb, 1, 0, -5);
         EXPECT_TRUE(tb.allocated() && tb.empty());
         return s;
       },
       0},
      // Beyond 21,474,836 bytes still to go, the progress arithmetic
      // overflows after the first chunk (sent unacknowledged to device 255).
      {"CopyTBToZRPData of 21,474,837 bytes after the first chunk",
       [](Protocole& p) {
         p.Equipement = 255;
         return p.Extend->CopyTBToZRPData(1, 0, Bytes(21474837 + 256), 0x7FFFFFF0);
       },
       6, 1},
      // Addresses beyond 16 bits.
      {"WWrite at 0x10000",
       [](Protocole& p) {
         TB d = Bytes(4);
         return p.WWrite(0, 0, 0, 1, 1, 0x10000, 1, d);
       },
       6},
      {"Read at -32769",
       [](Protocole& p) {
         TB tb;
         return p.Read(tb, 0, 0, 0, 0, 1, -32769, 1, 4, 1);
       },
       6},
      {"Copy from 0x10000", [](Protocole& p) { return p.Copy(0, 0, 0, 1, 1, 0, 1, 16, 1, 0x10000); }, 6},
      {"MoveData downwards from 0x10000", [](Protocole& p) { return p.Extend->MoveData(1, 0x10000, 0, 16); }, 6},
      // MaxAdress and the address arithmetic at the 32-bit edge.
      {"CopyTBToZRPData with MaxAdress 0x7FFFFFFF",
       [](Protocole& p) { return p.Extend->CopyTBToZRPData(1, 0, Bytes(16), 0x7FFFFFFF); }, 6},
      {"CopyTBToZRPData at 0x7FFFFFFF",
       [](Protocole& p) { return p.Extend->CopyTBToZRPData(1, 0x7FFFFFFF, Bytes(1), 0x7FFFFFFE); }, 6},
      {"CopyTBToZRPData one byte past MaxAdress",
       [](Protocole& p) { return p.Extend->CopyTBToZRPData(1, 0x1000, Bytes(1000), 0x13E6); }, kPastMaxAdress, 0,
       "WriteFileToZRP"},
      {"MoveData up to past 0x7FFFFFFF", [](Protocole& p) { return p.Extend->MoveData(1, 0, 0x7FFFFFF0, 0x100); }, 6},
      // A progress sink without the named method.
      {"SetProgress on a sink without the method",
       [](Protocole& p) {
         p.ProgressEnter(HostObject::Make(), "Show");
         const int32_t s = p.SetProgress(Variant(int32_t{5}));
         EXPECT_EQ(p.ProgressStack.size(), 1u) << "the stack stays as it was";
         return s;
       },
       438},
      {"ProgressLeave on an empty stack", [](Protocole& p) { return p.ProgressLeave(); }, 9},
  };
  return cases;
}

TEST(BadInput, CommandsReportTheirNumberAndSendNothingMore) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    test::ScriptedRig rig;
    rig.host.answer = HostAnswer;
    const int32_t status = c.run(*rig.proto);
    if (c.number == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(rig.host.reports.empty());
    } else {
      EXPECT_EQ(status, HostAnswer(c.number));
      ASSERT_EQ(rig.host.Numbers(), std::vector<int32_t>{c.number});
      EXPECT_EQ(rig.host.reports[0].description, c.description);
    }
    EXPECT_EQ(rig.port->sent.size(), c.frames);
  }
}

// The copy takes its own copy of the array before anything else, so an
// unallocated one fails at the call, as any use of it by the host would.
TEST(BadInput, CopyOfAnUnallocatedArrayFailsAtTheCall) {
  test::ScriptedRig rig;
  try {
    (void)rig.proto->Extend->CopyTBToZRPData(1, 0, TB(), 0xFFFF);
    FAIL() << "no failure";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 9);
  }
  EXPECT_TRUE(rig.port->sent.empty());
}

// A host whose own error call fails: the failure reaches the caller of the
// command, and the command has sent nothing.
TEST(BadInput, AHostWhoseSetErrorFailsFailsTheCommand) {
  struct HostCase {
    const char* name;
    std::function<ObjectRef()> make;
    int32_t number;
  };
  const std::vector<HostCase> hosts = {
      {"SetError raises 5",
       [] {
         auto error = HostObject::Make();
         error->Method("SetError", [](Args) -> Variant { Raise(5); });
         auto host = HostObject::Make();
         host->Property("Error", [error] { return Variant(ObjectRef(error)); });
         return ObjectRef(host);
       },
       5},
      {"Error is none",
       [] {
         auto host = HostObject::Make();
         host->Property("Error", [] { return Variant(ObjectRef()); });
         return ObjectRef(host);
       },
       91},
      {"no Error member", [] { return ObjectRef(HostObject::Make()); }, 438},
  };
  for (const HostCase& h : hosts) {
    SCOPED_TRACE(h.name);
    test::ScriptedRig rig;
    rig.proto->Upgrade(h.make());
    TB d = Bytes(257);
    try {
      (void)rig.proto->WWrite(0, 0, 0, 1, 1, 0, 1, d);
      ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), h.number);
    }
    EXPECT_TRUE(rig.port->sent.empty());
  }
}

// The port on a real pseudo-terminal.
class BadPortInput : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
    env_.Set("BREVLINK_COM3", pty_.slave_path());
    env_.Set("BREVLINK_COM98", dir_.File("no-such-device"));
    proto_ = Protocole::Create();
    host_.answer = HostAnswer;
    proto_->Upgrade(host_.host());
  }
  void TearDown() override { proto_->Destroy(); }

  std::shared_ptr<FakePlatform> clock_ = std::make_shared<FakePlatform>();
  ScopedPlatform platform_{clock_};
  test::TempDir dir_;
  test::ScopedEnv env_;
  test::PtyPair pty_;
  test::RecordingHost host_;
  std::shared_ptr<Protocole> proto_;
};

TEST_F(BadPortInput, RefusedRatesKeepTheSettingsSilently) {
  ComPort& com = *proto_->Com;
  com.LetComPort(3);
  ASSERT_EQ(com.GetComPort(), 3);
  const std::string before = com.Settings();
  for (int32_t rate : {0, -1, -9600, 12345, 2147483647}) {
    SCOPED_TRACE(rate);
    com.BaudRate(rate);
    EXPECT_EQ(com.Settings(), before);
    EXPECT_GT(com.BaudRate(), 0);
  }
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_TRUE(pty_.ReadAvailable().empty());
}

TEST_F(BadPortInput, UnknownAndOutOfRangePortNumbers) {
  ComPort& com = *proto_->Com;
  for (int16_t n : {int16_t{0}, int16_t{-1}, int16_t{-32768}, int16_t{98}}) {
    SCOPED_TRACE(n);
    com.LetComPort(n);
    EXPECT_EQ(com.GetComPort(), 0) << "stays closed";
    EXPECT_EQ(com.TestCom(n), 2) << "invalid port number, less 8000";
  }
  EXPECT_TRUE(host_.reports.empty()) << "neither reports";
}

TEST_F(BadPortInput, StoredPortNumbersThatCannotBeUsed) {
  struct Stored {
    const char* text;  // nullptr: no key
    int32_t number;
  };
  for (const Stored& s : std::vector<Stored>{{nullptr, 8002}, {"abc", 13}, {"99999", 6}, {"98", kCannotOpen}}) {
    SCOPED_TRACE(s.text ? s.text : "absent");
    if (s.text) SettingsStore::Put("User", "Communication Port", s.text);
    host_.reports.clear();
    auto p = Protocole::Create();
    p->Upgrade(host_.host());
    EXPECT_EQ(p->Com->ComOpen(), HostAnswer(s.number));
    EXPECT_EQ(host_.Numbers(), std::vector<int32_t>{s.number});
    EXPECT_EQ(p->Com->GetComPort(), 0);
    p->Destroy();
  }
}

}  // namespace
}  // namespace brevlink
