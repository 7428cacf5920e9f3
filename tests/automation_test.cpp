/*
 * Checks the byte array, the variant, checked 32-bit arithmetic and objects whose members are
 * called by name. Calls that must fail run in a lambda under ErrorOf, and the result is compared
 * with the expected error number. Each test builds its own objects, so the order of the tests does
 * not matter.
 */
#include <gtest/gtest.h>

#include "shell/checked_math.h"
#include "shell/dispatch.h"
#include "shell/variant.h"
#include "tests/support/error_of.h"

namespace brevlink {
namespace {

using test::ErrorOf;

TEST(ByteArray, UnallocatedHasNoBounds) {
  TB none;
  EXPECT_FALSE(none.allocated());
  EXPECT_EQ(ErrorOf([&] { (void)none.Count(); }), kErrSubscript);
  EXPECT_EQ(ErrorOf([&] { (void)none[0]; }), kErrSubscript);
  // Allocated but empty differs from unallocated: the count is 0 and the upper bound -1, where the
  // unallocated array raises an error.
  TB empty(std::vector<uint8_t>{});
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.UBound(), -1);
  TB three{1, 2, 3};
  EXPECT_EQ(three[2], 3);
  EXPECT_EQ(ErrorOf([&] { (void)three[3]; }), kErrSubscript);
  EXPECT_EQ(ErrorOf([&] { (void)three[-1]; }), kErrSubscript);
  // The argument is a count, not an upper bound, and the old contents go: {1, 2, 3} becomes one
  // zero byte.
  three.ReDim(1);
  EXPECT_EQ(three, TB{0});
}

TEST(Variant, ConversionsFollowTheAutomationRules) {
  EXPECT_EQ(Variant(true).ToInt32(), -1);
  EXPECT_EQ(Variant(2.5).ToInt32(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).ToInt32(), 4);
  EXPECT_EQ(Variant(-2.5).ToInt32(), -2);
  EXPECT_EQ(Variant("  42").ToInt32(), 42);
  EXPECT_EQ(Variant(int64_t{255}).ToByte(), 255);
  EXPECT_EQ(ErrorOf([] { (void)Variant(int32_t{256}).ToByte(); }), kErrOverflow);
  // 1 << 31 is 2147483648, one more than an int32_t can hold.
  EXPECT_EQ(ErrorOf([] { (void)Variant(int64_t{1} << 31).ToInt32(); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { (void)Variant(int32_t{40000}).ToInt16(); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { (void)Variant("12x").ToInt32(); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { (void)Variant(TB{1}).ToInt32(); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { (void)Variant(int32_t{1}).ToTB(); }), kErrTypeMismatch);
  EXPECT_EQ(ErrorOf([] { (void)Variant("x").ToObject(); }), kErrTypeMismatch);
  // An empty variant gives a null object, whereas the string above is a type mismatch.
  EXPECT_EQ(Variant().ToObject(), nullptr);
  EXPECT_EQ(Variant(3.0).ToString(), "3");
}

TEST(CheckedMath, OverflowRaisesSix) {
  EXPECT_EQ(checked::Add(2147483646, 1), 2147483647);
  EXPECT_EQ(ErrorOf([] { checked::Add(2147483647, 1); }), kErrOverflow);
  EXPECT_EQ(ErrorOf([] { checked::Sub(-2147483647 - 1, 1); }), kErrOverflow);
  // The product would be 2147483700, 53 past the limit; one less in the first factor gives
  // 2147483600, which fits.
  EXPECT_EQ(ErrorOf([] { checked::Mul(21474837, 100); }), kErrOverflow);
  EXPECT_EQ(checked::Mul(21474836, 100), 2147483600);
}

TEST(HostObject, CallsMembersByNameAndRefusesOthersWith438) {
  auto obj = HostObject::Make();
  // The handlers capture these locals by reference, so both must outlive every call through obj.
  int16_t index = -1;
  std::vector<std::string> items;
  obj->Method("AddItem",
              [&](Args a) {
                items.push_back(a[0].ToString());
                return Variant();
              })
      .Property(
          "ListIndex", [&] { return Variant(index); }, [&](const Variant& v) { index = v.ToInt16(); });
  obj->Call("AddItem", {Variant("COM1")});
  obj->Put("ListIndex", Variant(int16_t{0}));
  EXPECT_EQ(items, std::vector<std::string>{"COM1"});
  EXPECT_EQ(obj->Get("ListIndex").ToInt16(), 0);
  EXPECT_EQ(ErrorOf([&] { obj->Call("Clear", {}); }), kErrNoSuchMember);
  // AddItem exists only as a method, so assigning to it fails like an unknown name.
  EXPECT_EQ(ErrorOf([&] { obj->Put("AddItem", Variant(1)); }), kErrNoSuchMember);
  Dispatch plain;
  EXPECT_EQ(ErrorOf([&] { plain.Get("Error"); }), kErrNoSuchMember);
}

TEST(HostObject, ArgumentsArePassedByReference) {
  auto obj = HostObject::Make();
  obj->Method("Fill", [](Args a) {
    a[0] = Variant(std::string("changed"));
    return Variant();
  });
  // A named vector is needed here, since the handler's change to a[0] is read back from it after
  // the call.
  std::vector<Variant> args{Variant("")};
  obj->Call("Fill", args);
  EXPECT_EQ(args[0].ToString(), "changed");
}

}  // namespace
}  // namespace brevlink
