// The member tables a script reaches the classes through: names found
// whatever their case, arguments converted as the parameter types say,
// optional ones defaulted, by-reference ones written back only when changed,
// byte arrays in each form a script makes; end to end on the simulator; and
// the type library's source in step with the tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "autoerrors/auto_errors.h"
#include "automation/argument_values.h"
#include "automation/member_table.h"
#include "component/dummy.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "internal/internal_protocole.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/globals.h"
#include "support/sim_link.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using automation::ByteArrayArgument;
using automation::MemberTable;
using automation::TableFor;

// Calls `name` on `object` as a script host would: by name, any case.
Variant CallByName(Dispatch& object, std::string_view name, CallKind kind, std::vector<Variant>& args) {
  const MemberTable* t = TableFor(object);
  if (!t) ADD_FAILURE() << "no member table";
  const int32_t id = t->Find(name);
  if (id == 0) Raise(kErrNoSuchMember);
  return t->Invoke(object, id, kind, args);
}
Variant CallByName(Dispatch& object, std::string_view name, std::vector<Variant> args = {}) {
  return CallByName(object, name, CallKind::Method, args);
}
int32_t FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

class MemberTables : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureStarted();
    p = Protocole::Create();
  }
  std::shared_ptr<Protocole> p;
};

TEST_F(MemberTables, EveryClassHasItsMembersNumberedInInterfaceOrder) {
  const MemberTable* t = TableFor(*p);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ClassName(), "Protocole");
  // The interface's first and last members, and the numbers between.
  EXPECT_EQ(t->Find("mAE"), 1);
  EXPECT_EQ(t->Members().back().name, "GetInfo");
  for (size_t i = 0; i < t->Members().size(); ++i) EXPECT_EQ(t->Members()[i].id, static_cast<int32_t>(i + 1));
  EXPECT_EQ(t->Find("wwrite"), t->Find("WWrite"));
  EXPECT_EQ(t->Find("MAX_write_ERROR"), t->Find("MAX_WRITE_ERROR"));
  EXPECT_EQ(t->Find("WWrit"), 0);
  EXPECT_EQ(t->Find("SetOwner"), 0);          // owner-only, not on the interface
  EXPECT_EQ(t->Find("CheckAnswerFrame"), 0);  // private

  const std::vector<std::pair<ObjectRef, std::string>> classes = {
      {std::make_shared<Dummy>(), "Dummy"},
      {p->mAE, "AutoErrors"},
      {p->Com, "ComPort"},
      {p->Extend, "ExtendProtocole"},
      {p->Internal, "InternalProtocole"},
      {std::make_shared<DetectComs>(), "DetectComs"},
      {std::make_shared<SharedConnection>(), "SharedConnection"},
  };
  for (const auto& [object, name] : classes) {
    ASSERT_NE(TableFor(*object), nullptr) << name;
    EXPECT_EQ(TableFor(*object)->ClassName(), name);
  }
  // Every member is found by its own name: no two differ only by case.
  for (const MemberTable* table : automation::AllTables())
    for (const automation::Member& m : table->Members()) EXPECT_EQ(table->Find(m.name), m.id) << m.name;
  EXPECT_EQ(TableFor(*HostObject::Make()), nullptr);
  EXPECT_EQ(TableFor(*p->mAE)->Members().size(), 39u + 2u);  // the report's fields, SetError, GetErrorString
  EXPECT_EQ(TableFor(*p->Internal)->Members().size(), 12u);
}

TEST_F(MemberTables, ArgumentsAreConvertedAsTheParameterTypesSay) {
  struct Case {
    const char* what;
    const char* field;
    Variant value;
    int32_t failure;
    int64_t stored;
  };
  const std::vector<Case> cases = {
      {"byte from True", "GroupUART", Variant(true), 0, 255},
      {"byte from False", "GroupUART", Variant(false), 0, 0},
      {"byte from 255.5, half to even", "GroupUART", Variant(255.5), 6, 0},
      {"byte from 254.5, half to even", "GroupUART", Variant(254.5), 0, 254},
      {"byte from -1", "GroupUART", Variant(int32_t{-1}), 6, 0},
      {"byte from text", "GroupUART", Variant("7"), 0, 7},
      {"byte from other text", "GroupUART", Variant("seven"), 13, 0},
      {"16-bit from 32768", "MAX_READ_ERROR", Variant(int32_t{32768}), 6, 0},
      {"16-bit from True", "MAX_READ_ERROR", Variant(true), 0, -1},
      {"32-bit from 2^31", "WriteTimeOut", Variant(int64_t{1} << 31), 6, 0},
      {"32-bit from an object", "WriteTimeOut", Variant(ObjectRef(p)), 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->GroupUART = 0;
    p->MAX_READ_ERROR(0);
    p->WriteTimeOut = 0;
    std::vector<Variant> value{c.value};
    EXPECT_EQ(FailureOf([&] { CallByName(*p, c.field, CallKind::PropertyPut, value); }), c.failure);
    std::vector<Variant> none;
    EXPECT_EQ(CallByName(*p, c.field, CallKind::PropertyGet, none).ToInt64(), c.stored);
  }
}

TEST_F(MemberTables, OptionalArgumentsDefaultAndCountsAreChecked) {
  EXPECT_EQ(CallByName(*p, "SetError", {Variant(int32_t{7})}).ToInt32(), 7);
  EXPECT_EQ(CallByName(*p, "SetError", {Variant(int32_t{7}), Variant("why")}).ToInt32(), 7);
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "SetError", {}); }), 450);
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "NopEndRet", {Variant(1), Variant(1)}); }), 450);
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "InitToDefault", {Variant(1)}); }), 450);
  // Left out between given ones (p.M a, , c): a default where there is one.
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "NopEndRet", {automation::MissingArgument()}); }), 449);
  EXPECT_EQ(CallByName(*p, "SetError", {Variant(int32_t{7}), automation::MissingArgument()}).ToInt32(), 7);
  auto detect = std::make_shared<DetectComs>();
  std::vector<Variant> fill{Variant(ObjectRef()), Variant(""), automation::MissingArgument(), Variant("")};
  EXPECT_EQ(CallByName(*detect, "FillCombo", CallKind::Method, fill).ToInt32(), 0);
  EXPECT_EQ(fill[3].ToString(), " already in use");
  EXPECT_TRUE(automation::IsMissingArgument(fill[2]));  // nothing written to a missing one
  // A property read written as a call (VBScript's x = p.WriteTimeOut).
  EXPECT_EQ(CallByName(*p, "WriteTimeOut").ToInt32(), 5000);
  // A read-only property refuses an assignment.
  std::vector<Variant> value{Variant(ObjectRef())};
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "AE", CallKind::PropertyPut, value); }), kErrNoSuchMember);
  // An owned-object field takes only its own class.
  value = {Variant(ObjectRef(p->mAE))};
  EXPECT_EQ(FailureOf([&] { CallByName(*p, "Com", CallKind::PropertyPut, value); }), kErrTypeMismatch);
  value = {Variant(ObjectRef())};
  CallByName(*p, "Upgrade", CallKind::PropertyPut, value);
  EXPECT_EQ(p->Upgrade(), nullptr);
}

TEST_F(MemberTables, ByReferenceArgumentsAreWrittenBackOnlyWhenChanged) {
  // The encoder fills its first argument.
  std::vector<Variant> args{Variant(), Variant(uint8_t{1})};
  EXPECT_EQ(CallByName(*p->Internal, "CreateInternalEndRet", CallKind::Method, args).ToInt32(), 0);
  ASSERT_TRUE(args[0].IsBytes());
  EXPECT_GT(args[0].ToTB().size(), 0u);
  // Data only read keeps the caller's array of values.
  const Variant data(Variant::Array{Variant(int16_t{1}), Variant(int16_t{2})});
  std::vector<Variant> write{Variant(0), Variant(0),     Variant(0), Variant(0),
                             Variant(1), Variant(0x100), Variant(1), data};
  CallByName(*p, "WWrite", CallKind::Method, write);  // fails: no port; the data stays as given
  EXPECT_EQ(write[7], data);
  // The progress record comes back through both arguments.
  auto sink = HostObject::Make();
  CallByName(*p, "ProgressEnter", {Variant(ObjectRef(sink)), Variant("Tick")});
  std::vector<Variant> record{Variant(), Variant()};
  EXPECT_EQ(CallByName(*p, "GetProgressControl", CallKind::Method, record).ToInt32(), 0);
  EXPECT_EQ(record[0].ToObject(), sink);
  EXPECT_EQ(record[1].ToString(), "Tick");
  // FillCombo gives its empty in-use text back filled, and a given one unchanged.
  auto detect = std::make_shared<DetectComs>();
  std::vector<Variant> fill{Variant(ObjectRef()), Variant(""), Variant(false), Variant("")};
  EXPECT_EQ(CallByName(*detect, "FillCombo", CallKind::Method, fill).ToInt32(), 0);
  EXPECT_EQ(fill[3].ToString(), " already in use");
  fill[3] = Variant(" (busy)");
  CallByName(*detect, "FillCombo", CallKind::Method, fill);
  EXPECT_EQ(fill[3].ToString(), " (busy)");
}

TEST(ByteArrayArgument, TakesEveryFormAScriptMakes) {
  auto js_array = HostObject::Make();  // a JScript array [9, 8]
  js_array->Property("length", [] { return Variant(int32_t{2}); });
  js_array->Property("0", [] { return Variant(int32_t{9}); });
  js_array->Property("1", [] { return Variant(8.0); });
  auto too_short = HostObject::Make();  // says 3, has 2
  too_short->Property("length", [] { return Variant(int32_t{3}); });
  too_short->Property("0", [] { return Variant(int32_t{1}); });
  too_short->Property("1", [] { return Variant(int32_t{2}); });
  struct Case {
    const char* what;
    Variant value;
    int32_t failure;
    TB bytes;
  };
  const std::vector<Case> cases = {
      {"a byte array", Variant(TB{1, 2, 3}), 0, TB{1, 2, 3}},
      {"numbers", Variant(Variant::Array{Variant(int16_t{0}), Variant(int32_t{255}), Variant(2.0)}), 0, TB{0, 255, 2}},
      {"True in an array", Variant(Variant::Array{Variant(true)}), 0, TB{255}},
      {"256 in an array", Variant(Variant::Array{Variant(int16_t{256})}), 6, {}},
      {"text in an array", Variant(Variant::Array{Variant("1")}), 13, {}},
      {"an array in an array", Variant(Variant::Array{Variant(Variant::Array{})}), 13, {}},
      {"an empty array", Variant(Variant::Array{}), 0, TB::Zeros(0)},
      {"Empty", Variant(), 0, TB()},
      {"a JScript array", Variant(ObjectRef(js_array)), 0, TB{9, 8}},
      {"an object whose length overstates", Variant(ObjectRef(too_short)), kErrNoSuchMember, {}},
      {"an object without length", Variant(ObjectRef(HostObject::Make())), kErrNoSuchMember, {}},
      {"text", Variant("abc"), 13, {}},
      {"a number", Variant(int32_t{5}), 13, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TB got;
    EXPECT_EQ(FailureOf([&] { got = ByteArrayArgument(c.value); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(got, c.bytes);
    }
  }
}

// The road through the tables, on the simulator: write, read back, copy,
// the status report; a failure reaches the host with the object as source.
TEST(MemberTablesOnTheSimulator, CommandsByNameReachTheDevice) {
  test::SimLink link;
  ASSERT_EQ(link.open_status(), 0);
  Protocole& p = link.protocole();
  const Variant data(Variant::Array{Variant(int16_t{1}), Variant(int16_t{2}), Variant(int16_t{250})});
  EXPECT_EQ(CallByName(p, "WWrite",
                       {Variant(0), Variant(0), Variant(0), Variant(1), Variant(1), Variant(0x100), Variant(1), data})
                .ToInt32(),
            0);
  EXPECT_EQ(link.Peek(1, 0x100, 3), (sim::Bytes{1, 2, 250}));
  std::vector<Variant> read{Variant(),  Variant(0),     Variant(0), Variant(0), Variant(0),
                            Variant(1), Variant(0x100), Variant(1), Variant(3), Variant(1)};
  EXPECT_EQ(CallByName(p, "read", CallKind::Method, read).ToInt32(), 0);
  EXPECT_EQ(read[0].ToTB(), (TB{1, 2, 250}));
  const Variant values = CallByName(
      p, "ReadV",
      {Variant(0), Variant(0), Variant(0), Variant(0), Variant(1), Variant(0x100), Variant(1), Variant(3), Variant(1)});
  EXPECT_EQ(ByteArrayArgument(values), (TB{1, 2, 250}));

  // An information block fills its byte array too.
  std::vector<Variant> info{Variant(), Variant(uint8_t{0})};
  EXPECT_EQ(CallByName(p, "GetInfo", CallKind::Method, info).ToInt32(), 0);
  ASSERT_TRUE(info[0].IsBytes());
  EXPECT_FALSE(info[0].ToTB().empty());

  // The group an execution was given comes back through GroupNo, in place
  // of the caller's number.
  std::vector<Variant> execute{Variant(int16_t{7}), Variant(0),      Variant(0), Variant(0),
                               Variant(1),          Variant(0x3000), Variant(1), Variant(false)};
  EXPECT_EQ(CallByName(p, "Execute", CallKind::Method, execute).ToInt32(), 0);
  EXPECT_TRUE(std::holds_alternative<uint8_t>(execute[0].raw()));
  EXPECT_LT(execute[0].ToInt32(), 4);

  std::vector<Variant> none;
  Variant extend = CallByName(p, "Extend", CallKind::PropertyGet, none);
  TB block = TB::Zeros(1000);
  for (int i = 0; i < 1000; ++i) block[i] = static_cast<uint8_t>(i * 3);
  // Virtual and Step left out: their defaults are true and 1; no table is set, so true changes nothing.
  EXPECT_EQ(CallByName(*extend.ToObject(), "CopyTBToZRPData",
                       {Variant(uint8_t{1}), Variant(0x2000), Variant(block), Variant(0xFFFF)})
                .ToInt32(),
            0);
  std::vector<Variant> copy{Variant(), Variant(1), Variant(0x2000), Variant(1000)};
  EXPECT_EQ(CallByName(*extend.ToObject(), "CopyZRPDataToTB", CallKind::Method, copy).ToInt32(), 0);
  EXPECT_EQ(copy[0].ToTB(), block);

  // A block past MaxAdress: reported by the copy engine itself.
  EXPECT_EQ(CallByName(*extend.ToObject(), "CopyTBToZRPData",
                       {Variant(1), Variant(0xFFF0), Variant(block), Variant(0xFFFF), Variant(false)})
                .ToInt32(),
            static_cast<int32_t>(0x8004001E));
  ASSERT_EQ(link.host().reports.size(), 1u);
  EXPECT_EQ(link.host().reports[0].source, extend.ToObject());
}

TEST(TypeLibrarySource, IsInStepWithTheTables) {
  std::ifstream in(BREVLINK_IDL);
  ASSERT_TRUE(in) << BREVLINK_IDL;
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), automation::TypeLibrarySource())
      << "regenerate it: build/automation/brevlink-typelib-source > automation/brevlink.idl";
}

}  // namespace
}  // namespace brevlink
