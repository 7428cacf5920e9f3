// The automation server through IDispatch, as a host that binds late calls
// it: conversions of every argument type, byte arrays in each form a script
// makes, optional and by-reference arguments, failures as exceptions, the
// host's objects called back, reference counting and the type library.
// Runs under Wine with the server registered (tests/automation/run.sh).
#include <dispex.h>
#include <oleauto.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A VARIANT that frees itself.
struct Var {
  // VariantInit marks it VT_EMPTY, and a default Var therefore doubles as the script value Empty.
  // Without it, the VariantClear in the destructor would act on a random type tag.
  VARIANT v;
  Var() { VariantInit(&v); }
  Var(const Var& o) {
    // VariantCopy clears its destination first, so the destination must be a valid VARIANT before
    // the call. The copy owns its own string, array or object reference; a by-reference value
    // copies only the pointer.
    VariantInit(&v);
    VariantCopy(&v, const_cast<VARIANT*>(&o.v));
  }
  Var& operator=(const Var& o) {
    // Frees what this one held before taking the copy, so assigning an empty Var is a way to drop
    // a reference early.
    VariantCopy(&v, const_cast<VARIANT*>(&o.v));
    return *this;
  }
  // For a VT_BYREF value this frees nothing: the data belongs to the variable pointed at.
  ~Var() { VariantClear(&v); }
};

// The builders from here on set the exact type tag and convert nothing, so a conversion seen in a
// test was made on the other side of Invoke.
Var I1(int8_t x) {
  Var r;
  V_VT(&r.v) = VT_I1;
  V_I1(&r.v) = x;
  return r;
}
Var UI1(uint8_t x) {
  Var r;
  V_VT(&r.v) = VT_UI1;
  V_UI1(&r.v) = x;
  return r;
}
Var I2(int16_t x) {
  Var r;
  V_VT(&r.v) = VT_I2;
  V_I2(&r.v) = x;
  return r;
}
Var UI2(uint16_t x) {
  Var r;
  V_VT(&r.v) = VT_UI2;
  V_UI2(&r.v) = x;
  return r;
}
Var I4(int32_t x) {
  Var r;
  V_VT(&r.v) = VT_I4;
  V_I4(&r.v) = x;
  return r;
}
Var UI4(uint32_t x) {
  Var r;
  V_VT(&r.v) = VT_UI4;
  V_UI4(&r.v) = x;
  return r;
}
Var I8(int64_t x) {
  Var r;
  V_VT(&r.v) = VT_I8;
  V_I8(&r.v) = x;
  return r;
}
Var UI8(uint64_t x) {
  Var r;
  V_VT(&r.v) = VT_UI8;
  V_UI8(&r.v) = x;
  return r;
}
Var R4(float x) {
  Var r;
  V_VT(&r.v) = VT_R4;
  V_R4(&r.v) = x;
  return r;
}
Var R8(double x) {
  Var r;
  V_VT(&r.v) = VT_R8;
  V_R8(&r.v) = x;
  return r;
}
// Currency is a 64-bit integer scaled by 10000: 123456 stands for 12.3456.
Var Cy(int64_t ten_thousandths) {
  Var r;
  V_VT(&r.v) = VT_CY;
  V_CY(&r.v).int64 = ten_thousandths;
  return r;
}
Var Bool(bool x) {
  Var r;
  V_VT(&r.v) = VT_BOOL;
  // VARIANT_TRUE is -1, all 16 bits set, not 1. This is why True is expected as 255 when it
  // becomes a byte.
  V_BOOL(&r.v) = x ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
Var Null() {
  Var r;
  V_VT(&r.v) = VT_NULL;
  return r;
}
Var Missing() {
  Var r;
  V_VT(&r.v) = VT_ERROR;
  // Automation's marker for an optional argument left out: an error value with this code, which
  // keeps the argument's place in the list.
  V_ERROR(&r.v) = DISP_E_PARAMNOTFOUND;
  return r;
}
Var Str(const wchar_t* s) {
  Var r;
  V_VT(&r.v) = VT_BSTR;
  // The VARIANT owns the new string, and the destructor frees it.
  V_BSTR(&r.v) = SysAllocString(s);
  return r;
}
Var Dec(int32_t x) {
  Var r;
  V_VT(&r.v) = VT_DECIMAL;
  VarDecFromI4(x, &V_DECIMAL(&r.v));
  return r;
}
Var Obj(IDispatch* d) {
  Var r;
  V_VT(&r.v) = VT_DISPATCH;
  V_DISPATCH(&r.v) = d;
  // The destructor releases the object, so the Var needs a reference of its own. A null pointer is
  // allowed and makes VT_DISPATCH with no object, the Nothing of a script.
  if (d) d->AddRef();
  return r;
}
Var Bytes(const std::vector<uint8_t>& b, LONG lower = 0) {
  // The bound is a count and a first index: two bytes with lower 1 are reached as elements 1 and
  // 2.
  SAFEARRAYBOUND bound{static_cast<ULONG>(b.size()), lower};
  SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 1, &bound);
  void* data = nullptr;
  SafeArrayAccessData(psa, &data);
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!b.empty()) std::memcpy(data, b.data(), b.size());
  SafeArrayUnaccessData(psa);
  Var r;
  V_VT(&r.v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&r.v) = psa;
  return r;
}
// A one-dimensional SAFEARRAY of `type` (VT_VARIANT: VBScript's Array(...)).
Var ArrayOf(VARTYPE type, const std::vector<Var>& items) {
  SAFEARRAY* psa = SafeArrayCreateVector(type, 0, static_cast<ULONG>(items.size()));
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    // SafeArrayPutElement stores a copy of the element, so this local one is still freed at the
    // end of each pass.
    Var e = items[static_cast<size_t>(i)];
    if (type == VT_VARIANT) {
      SafeArrayPutElement(psa, &i, &e.v);
    } else {
      Var typed;
      VariantChangeType(&typed.v, &e.v, 0, type);
      // The members of the VARIANT's union start at the same address, so the address of the byte
      // member also serves for a 16-bit or other plain number. Types that SafeArrayPutElement
      // takes by pointer value, such as strings, would need a different argument.
      SafeArrayPutElement(psa, &i, &V_UI1(&typed.v));
    }
  }
  Var r;
  V_VT(&r.v) = VT_ARRAY | type;
  V_ARRAY(&r.v) = psa;
  return r;
}
// By reference to `target`, as VBScript hands every argument over.
Var Ref(Var& target) {
  // Holds only a pointer: `target` must outlive the result and each copy of it, and keeps
  // ownership of its value.
  Var r;
  V_VT(&r.v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&r.v) = &target.v;
  return r;
}

std::vector<uint8_t> BytesOf(const VARIANT& v) {
  EXPECT_EQ(V_VT(&v), VT_ARRAY | VT_UI1);
  // The EXPECT above records the failure but does not stop, so leave before touching an array of
  // the wrong type or none.
  if (V_VT(&v) != (VT_ARRAY | VT_UI1) || !V_ARRAY(&v)) return {};
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(V_ARRAY(&v), 1, &lo);
  SafeArrayGetUBound(V_ARRAY(&v), 1, &hi);
  void* data = nullptr;
  SafeArrayAccessData(V_ARRAY(&v), &data);
  // Both bounds are inclusive: 0 to 2 is three bytes, and an empty array has its upper bound one
  // below the lower, which gives zero.
  std::vector<uint8_t> out(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (hi - lo + 1));
  SafeArrayUnaccessData(V_ARRAY(&v));
  return out;
}

int64_t NumberOf(const Var& v) {
  Var n;
  // A signed 64-bit target lets byte, 16-bit and 32-bit results be compared with one function,
  // sign included; a true VT_BOOL comes out as -1.
  EXPECT_EQ(VariantChangeType(&n.v, const_cast<VARIANT*>(&v.v), 0, VT_I8), S_OK);
  return V_I8(&n.v);
}

// The outcome of a call: its HRESULT, the exception's scode, the result.
struct Outcome {
  // Starts as a failure, so an Outcome that was never filled does not pass for a success.
  HRESULT hr = E_FAIL;
  HRESULT scode = 0;
  std::wstring source;
  Var result;
  // The run-time number a script would see as Err.Number, 0 for success.
  int32_t Number() const {
    if (SUCCEEDED(hr)) return 0;
    // An exception carries its real code in scode; other failures are the HRESULT itself. A code
    // of the control facility is cut to its low 16 bits: 0x800A000D gives 13, type mismatch. Other
    // codes come back whole, as negative numbers.
    const HRESULT h = hr == DISP_E_EXCEPTION ? scode : hr;
    return HRESULT_FACILITY(h) == FACILITY_CONTROL ? HRESULT_CODE(h) : h;
  }
};

DISPID IdOf(IDispatch* d, const wchar_t* name) {
  // The HRESULT of the lookup is ignored: a name that is not found leaves or sets DISPID_UNKNOWN,
  // which callers test.
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// Calls `name` with the arguments in written order (rgvarg is filled last
// first, as hosts do); a property assignment's value is the last argument.
Outcome Call(IDispatch* d, const wchar_t* name, WORD flags, std::vector<Var> args = {}) {
  Outcome out;
  const DISPID id = IdOf(d, name);
  // Answers with the code a failed lookup has, since there is no id to invoke.
  if (id == DISPID_UNKNOWN) {
    out.hr = DISP_E_UNKNOWNNAME;
    return out;
  }
  std::vector<VARIANT> slots(args.size());
  // With three arguments, args[0] goes to slot 2 and args[2] to slot 0. The slots are plain
  // VARIANTs that nobody clears, so ownership is not doubled.
  for (size_t i = 0; i < args.size(); ++i) slots[args.size() - 1 - i] = args[i].v;  // shallow: args own them
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{slots.data(), nullptr, static_cast<UINT>(slots.size()), 0};
  // An assignment must name its value with DISPID_PROPERTYPUT. Named arguments come first in the
  // array, and the reversed filling has already put the last argument, the value, in slot 0.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  // Zeroed so that strings the server does not fill stay null; SysFreeString accepts null, and the
  // strings of a filled record are the caller's to free.
  EXCEPINFO info{};
  UINT arg_error = 0;
  out.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out.result.v, &info, &arg_error);
  out.scode = info.scode;
  if (info.bstrSource) out.source = info.bstrSource;
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return out;
}
Outcome Method(IDispatch* d, const wchar_t* name, std::vector<Var> args = {}) {
  // Both flags together, as late-binding hosts send when the syntax cannot tell a method call from
  // reading a property.
  return Call(d, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}
Outcome Get(IDispatch* d, const wchar_t* name) { return Call(d, name, DISPATCH_PROPERTYGET); }
Outcome Put(IDispatch* d, const wchar_t* name, Var value) { return Call(d, name, DISPATCH_PROPERTYPUT, {value}); }
Outcome PutRef(IDispatch* d, const wchar_t* name, Var value) { return Call(d, name, DISPATCH_PROPERTYPUTREF, {value}); }
VARTYPE TypeOf(const Outcome& o) { return V_VT(&o.result.v); }
// The pointer is borrowed from the Outcome and dies with it unless another reference exists; a
// caller that keeps it must call AddRef first.
IDispatch* ObjectIn(const Outcome& o) { return V_VT(&o.result.v) == VT_DISPATCH ? V_DISPATCH(&o.result.v) : nullptr; }

// A host object made in C++: named members answered by functions, every
// call recorded with its flags and whether an EXCEPINFO came with it. It can
// offer IDispatchEx, as script objects do.
class FakeHost final : public IDispatchEx {
 public:
  // One recorded call. The arguments are copies that own their contents, so a recorded object
  // argument keeps that object referenced until the record is cleared.
  struct Seen {
    std::wstring name;
    WORD flags;
    bool had_excepinfo;
    bool through_ex;
    std::vector<Var> args;  // in written order
  };
  using Fn = std::function<HRESULT(std::vector<Var>& args, VARIANT* result, EXCEPINFO* info)>;

  explicit FakeHost(bool offers_ex) : offers_ex_(offers_ex) {}
  void Member(const std::wstring& name, Fn fn) {
    // Ids run from 1, one above the index in members_, and must be taken before the push. Id 0 is
    // left out because it means the default member in Automation.
    ids_[name] = static_cast<DISPID>(members_.size() + 1);
    members_.push_back({name, std::move(fn)});
  }
  // The count starts at 1 for the stack variable itself, so 1 means that nobody else holds the
  // object any more.
  LONG Refs() const { return refs_; }
  std::vector<Seen> seen;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    static const IID kEx = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};
    // Without offers_ex_ the request for IDispatchEx fails, and the caller has to make do with
    // plain Invoke. IDispatchEx derives from the other two interfaces, so one pointer serves for
    // all three.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || (offers_ex_ && IsEqualIID(iid, kEx))) {
      *out = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
    // The lookup is case-sensitive: a member is found only when asked for exactly as the test
    // registered it.
    auto it = ids_.find(names[0]);
    *id = it == ids_.end() ? DISPID_UNKNOWN : it->second;
    return it == ids_.end() ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ei,
                                   UINT*) override {
    return Run(id, flags, p, r, ei, false);
  }
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD, DISPID* id) override {
    // Takes the same table as GetIDsOfNames, so a member has one id whichever interface asks.
    LPOLESTR names[1] = {name};
    return GetIDsOfNames(IID_NULL, names, 1, 0, id);
  }
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ei,
                                     IServiceProvider*) override {
    // Invoke and InvokeEx share Run; the last argument records which way the call came.
    return Run(id, flags, p, r, ei, true);
  }
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

 private:
  HRESULT Run(DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ei, bool ex) {
    // Ids outside 1 to the member count, DISPID_UNKNOWN (-1) among them, are refused before they
    // are used as an index.
    if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    Seen s{members_[static_cast<size_t>(id - 1)].first, flags, ei != nullptr, ex, {}};
    // Arguments arrive last first, so counting down restores the written order. Testing before
    // decrementing keeps the unsigned counter from wrapping when there are none.
    for (UINT i = p->cArgs; i-- > 0;) {
      Var a;
      // Follows a by-reference argument to its value, so the record stays valid after the caller's
      // variable is gone.
      VariantCopyInd(&a.v, &p->rgvarg[i]);
      s.args.push_back(a);
    }
    // Recorded before the member runs, so a call that fails is seen too.
    seen.push_back(s);
    if (r) VariantInit(r);
    return members_[static_cast<size_t>(id - 1)].second(seen.back().args, r, ei);
  }
  bool offers_ex_;
  LONG refs_ = 1;
  std::map<std::wstring, DISPID> ids_;
  std::vector<std::pair<std::wstring, Fn>> members_;
};

// The host object's Error property, answering `error`.
void ServeError(FakeHost& host, FakeHost& error) {
  // The lambda keeps a reference to `error`, which must therefore live as long as `host` may be
  // called.
  host.Member(L"Error", [&error](std::vector<Var>&, VARIANT* r, EXCEPINFO*) {
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = &error;
    // The returned VARIANT owns one reference, which the caller releases when clearing it.
    error.AddRef();
    return S_OK;
  });
}

class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    // One apartment for the whole run: the server stays loaded between tests.
    static const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A failing ASSERT here skips the test body, but TearDown still runs, hence its null checks.
    ASSERT_TRUE(SUCCEEDED(init));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"Brevlink.Dummy", &clsid), S_OK) << "the server is not registered";
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&factory)),
              S_OK);
    p = NewProtocole();
    ASSERT_NE(p, nullptr);
  }
  void TearDown() override {
    // A test that gives away p or factory sets the pointer to null, so nothing is released twice.
    if (p) p->Release();
    if (factory) factory->Release();
  }
  IDispatch* NewProtocole() {
    Outcome o = Method(factory, L"CreateInterface", {Str(L"Protocole")});
    IDispatch* d = ObjectIn(o);
    // The Outcome releases its own reference on return, so the caller's reference has to be taken
    // first.
    if (d) d->AddRef();
    return d;
  }
  // A member object of p (Com, Internal, ...), a new reference.
  IDispatch* Part(const wchar_t* name) {
    Outcome o = Get(p, name);
    IDispatch* d = ObjectIn(o);
    if (d) d->AddRef();
    return d;
  }
  IDispatch* factory = nullptr;
  IDispatch* p = nullptr;
};

// ---- Numbers: assigned to a field of each integer type, then read back.
struct NumberCase {
  const char* what;
  const wchar_t* field;
  Var value;
  int32_t failure;  // the run-time number, 0 when stored
  // The value read back afterwards. For a failing case it is 0, the value the field is reset to.
  int64_t stored;
};

TEST_F(Automation, NumbersAreConvertedAsTheArgumentTypeSays) {
  IDispatch* self = factory;  // an object is no number
  // 6 is the run-time number for overflow and 13 for type mismatch. 256 is one above a byte, 3e9
  // is above 2147483647, and 2.5 and 3.5 go to the even neighbours 2 and 4. Currency 123456 is
  // 12.3456, stored as 12. Empty counts as 0, while Null is refused.
  const std::vector<NumberCase> cases = {
      {"byte from byte", L"GroupUART", UI1(200), 0, 200},
      {"byte from 16-bit", L"GroupUART", I2(255), 0, 255},
      {"byte from 32-bit, too large", L"GroupUART", I4(256), 6, 0},
      {"byte from a negative number", L"GroupUART", I2(-1), 6, 0},
      {"byte from a double, half to even", L"GroupUART", R8(2.5), 0, 2},
      {"byte from a double, half to even up", L"GroupUART", R8(3.5), 0, 4},
      {"byte from a single", L"GroupUART", R4(7.0f), 0, 7},
      {"byte from True", L"GroupUART", Bool(true), 0, 255},
      {"byte from numeric text", L"GroupUART", Str(L"12"), 0, 12},
      {"byte from other text", L"GroupUART", Str(L"twelve"), 13, 0},
      {"byte from Null (taken as Nothing)", L"GroupUART", Null(), 13, 0},
      {"byte from an object", L"GroupUART", Obj(self), 13, 0},
      {"byte from a byte array", L"GroupUART", Bytes({1}), 13, 0},
      {"byte from Empty", L"GroupUART", Var(), 0, 0},
      {"16-bit, too large", L"NbEquipement", I4(40000), 6, 0},
      {"16-bit, its lowest", L"NbEquipement", I4(-32768), 0, -32768},
      {"16-bit from unsigned 16-bit, too large", L"NbEquipement", UI2(65535), 6, 0},
      {"16-bit from signed 8-bit", L"NbEquipement", I1(-3), 0, -3},
      {"32-bit from a double too large", L"VirtualAdr", R8(3e9), 6, 0},
      {"32-bit from unsigned 32-bit, too large", L"VirtualAdr", UI4(0xFFFFFFFFu), 6, 0},
      {"32-bit from 64-bit", L"VirtualAdr", I8(-5), 0, -5},
      {"32-bit from unsigned 64-bit, too large", L"VirtualAdr", UI8(1ull << 63), 6, 0},
      {"32-bit from currency", L"VirtualAdr", Cy(123456), 0, 12},
      {"32-bit from decimal", L"VirtualAdr", Dec(42), 0, 42},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All three fields are zeroed for each case, so a value left by the previous case cannot pass
    // for this one's result.
    ASSERT_EQ(Put(p, L"GroupUART", UI1(0)).hr, S_OK);
    ASSERT_EQ(Put(p, L"NbEquipement", I2(0)).hr, S_OK);
    ASSERT_EQ(Put(p, L"VirtualAdr", I4(0)).hr, S_OK);
    Outcome put = Put(p, c.field, c.value);
    EXPECT_EQ(put.Number(), c.failure);
    if (c.failure) {
      EXPECT_EQ(put.hr, DISP_E_EXCEPTION);
      EXPECT_EQ(put.source, L"Brevlink.Protocole");
    }
    // Read back after a failure as well: a refused value must leave the field at 0.
    Outcome got = Get(p, c.field);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_EQ(NumberOf(got.result), c.stored);
  }
}

TEST_F(Automation, ValuesByReferenceAreReadThrough) {
  // Two forms of reference: here a VARIANT that points to another VARIANT, further down one that
  // points straight at a 16-bit variable. Both variables stay alive through the call.
  Var inner = I4(77);
  EXPECT_EQ(Put(p, L"GroupUART", Ref(inner)).hr, S_OK);
  EXPECT_EQ(NumberOf(Get(p, L"GroupUART").result), 77);
  int16_t typed = 9;
  Var by_ref;
  V_VT(&by_ref.v) = VT_BYREF | VT_I2;
  V_I2REF(&by_ref.v) = &typed;
  EXPECT_EQ(Put(p, L"GroupUART", by_ref).hr, S_OK);
  EXPECT_EQ(NumberOf(Get(p, L"GroupUART").result), 9);
}

TEST_F(Automation, BooleansAreMinusOneAndResultsKeepTheirTypes) {
  // 5 must come back as VARIANT_TRUE, so the number assigned is normalised and not kept.
  ASSERT_EQ(Put(p, L"LateAnswerAllowed", I4(5)).hr, S_OK);  // any nonzero number is true
  Outcome b = Get(p, L"LateAnswerAllowed");
  EXPECT_EQ(V_VT(&b.result.v), VT_BOOL);
  EXPECT_EQ(V_BOOL(&b.result.v), VARIANT_TRUE);
  EXPECT_EQ(NumberOf(b.result), -1);
  IDispatch* com = Part(L"Com");
  Outcome full = Method(com, L"IsFullDuplex");
  EXPECT_EQ(V_VT(&full.result.v), VT_BOOL);
  EXPECT_EQ(V_BOOL(&full.result.v), VARIANT_TRUE);
  com->Release();
  // The result's type belongs to the member, not to the value: small numbers still come back as
  // 32-bit, 16-bit or byte.
  EXPECT_EQ(TypeOf(Get(p, L"WriteTimeOut")), VT_I4);
  EXPECT_EQ(TypeOf(Get(p, L"MAX_READ_ERROR")), VT_I2);
  EXPECT_EQ(TypeOf(Get(p, L"GroupUART")), VT_UI1);
  IDispatch* ae = Part(L"mAE");
  EXPECT_EQ(TypeOf(Method(ae, L"GetErrorString")), VT_BSTR);
  ae->Release();
}

// ---- Byte arrays: each form encoded by CreateInternalWrite, whose result
// ends with the data part.
struct BytesCase {
  const char* what;
  Var data;
  int32_t failure;
  // The expected tail of the encoded result; not looked at when a failure is expected.
  std::vector<uint8_t> bytes;
};

TEST_F(Automation, ByteArraysAreTakenInEveryFormAScriptMakes) {
  // An array seen as an object: a length member and one member for each index, named by its
  // decimal digits. The second element is a double, so elements of mixed number types are covered
  // too.
  FakeHost js_array(true);  // what JScript hands over for [9, 8]
  js_array.Member(L"length", [](std::vector<Var>&, VARIANT* r, EXCEPINFO*) {
    V_VT(r) = VT_I4;
    V_I4(r) = 2;
    return S_OK;
  });
  js_array.Member(L"0", [](std::vector<Var>&, VARIANT* r, EXCEPINFO*) {
    V_VT(r) = VT_I4;
    V_I4(r) = 9;
    return S_OK;
  });
  js_array.Member(L"1", [](std::vector<Var>&, VARIANT* r, EXCEPINFO*) {
    V_VT(r) = VT_R8;
    V_R8(r) = 8.0;
    return S_OK;
  });
  // The case list refers to this variable by pointer, so it has to be declared before the list and
  // outlive it.
  Var held = ArrayOf(VT_VARIANT, {I2(3)});
  // Each pair is a count and a first index, making a 2 by 2 array. Its element type is right, so
  // only the number of dimensions can cause the refusal.
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  Var two_dimensions;
  V_VT(&two_dimensions.v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&two_dimensions.v) = SafeArrayCreate(VT_UI1, 2, square);

  // Elements follow stricter rules than a single byte argument: Empty inside an array fails with
  // 13, though Empty assigned to a byte field gives 0. True is still 255, and 256 or -1 overflow
  // with 6.
  const std::vector<BytesCase> cases = {
      {"SAFEARRAY of bytes", Bytes({1, 2, 3}), 0, {1, 2, 3}},
      {"SAFEARRAY of bytes from index 1", Bytes({4, 5}, 1), 0, {4, 5}},
      {"Array(...) of numbers", ArrayOf(VT_VARIANT, {I2(1), I4(255), R8(2.0), UI1(0)}), 0, {1, 255, 2, 0}},
      {"Array(...) with True", ArrayOf(VT_VARIANT, {Bool(true)}), 0, {255}},
      {"Array(...) with 256", ArrayOf(VT_VARIANT, {I2(1), I2(256)}), 6, {}},
      {"Array(...) with -1", ArrayOf(VT_VARIANT, {I2(-1)}), 6, {}},
      {"Array(...) with text", ArrayOf(VT_VARIANT, {Str(L"x")}), 13, {}},
      {"Array(...) with Empty", ArrayOf(VT_VARIANT, {Var()}), 13, {}},
      {"SAFEARRAY of 16-bit numbers", ArrayOf(VT_I2, {I2(6), I2(7)}), 0, {6, 7}},
      {"a JScript array", Obj(&js_array), 0, {9, 8}},
      {"Array(...) by reference", Ref(held), 0, {3}},
      {"text", Str(L"abc"), 13, {}},
      {"a number", I4(5), 13, {}},
      {"two dimensions", two_dimensions, 13, {}},
  };
  IDispatch* internal = Part(L"Internal");
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Empty variable for each case, so an encoded result can only come from this call.
    Var tb;
    // The eight arguments before the data are the same in each case, which leaves the form of the
    // data as the only difference.
    Outcome o = Method(internal, L"CreateInternalWrite",
                       {Ref(tb), UI1(0), UI1(0), UI1(0), UI1(1), UI1(1), I4(0x100), UI1(1), c.data});
    EXPECT_EQ(o.Number(), c.failure);
    if (c.failure) continue;
    EXPECT_EQ(NumberOf(o.result), 0);
    const std::vector<uint8_t> encoded = BytesOf(tb.v);  // written back as a SAFEARRAY of bytes
    // Guards the iterator arithmetic below, which would step before the start of a shorter result.
    ASSERT_GE(encoded.size(), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(encoded.end() - static_cast<ptrdiff_t>(c.bytes.size()), encoded.end()), c.bytes);
  }
  internal->Release();
}

TEST_F(Automation, ByReferenceArgumentsAreWrittenBackOnlyWhenChanged) {
  IDispatch* internal = Part(L"Internal");
  // A byte-array variable of the host's own type is replaced in place.
  SAFEARRAY* typed = nullptr;
  Var typed_ref;
  V_VT(&typed_ref.v) = VT_BYREF | VT_ARRAY | VT_UI1;
  V_ARRAYREF(&typed_ref.v) = &typed;
  Outcome o = Method(internal, L"CreateInternalEndRet", {typed_ref, UI1(1)});
  ASSERT_EQ(o.Number(), 0);
  ASSERT_NE(typed, nullptr);
  Var held;
  V_VT(&held.v) = VT_ARRAY | VT_UI1;
  V_ARRAY(&held.v) = typed;  // freed with `held`
  EXPECT_FALSE(BytesOf(held.v).empty());
  // By value: nothing to write to, and the call still succeeds.
  EXPECT_EQ(Method(internal, L"CreateInternalEndRet", {Var(), UI1(1)}).Number(), 0);
  internal->Release();

  // Data only read (WWrite's TBData) keeps the caller's own kind of array.
  Var data = ArrayOf(VT_VARIANT, {I2(1), I2(2)});
  // The status is not checked: the point is the type of `data` afterwards, which would be VT_ARRAY
  // | VT_UI1 had a converted copy been written back.
  Method(p, L"WWrite", {UI1(0), UI1(0), UI1(0), UI1(0), UI1(1), I4(0x100), UI1(1), Ref(data)});
  EXPECT_EQ(V_VT(&data.v), VT_ARRAY | VT_VARIANT);

  // Out arguments of other types: the progress record.
  FakeHost sink(false);
  ASSERT_EQ(Method(p, L"ProgressEnter", {Obj(&sink), Str(L"Tick")}).Number(), 0);
  Var object, name;
  // Both variables start Empty and must come back with an object and a string, each replaced
  // through its reference.
  ASSERT_EQ(Method(p, L"GetProgressControl", {Ref(object), Ref(name)}).Number(), 0);
  ASSERT_EQ(V_VT(&object.v), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(&object.v), static_cast<IDispatch*>(&sink));  // the host's own object, not a wrapper
  ASSERT_EQ(V_VT(&name.v), VT_BSTR);
  EXPECT_STREQ(V_BSTR(&name.v), L"Tick");
  // Drops the reference handed out by GetProgressControl. Together with Destroy, which makes the
  // protocol object let go, this brings the count back to 1.
  VariantClear(&object.v);
  Method(p, L"Destroy");
  EXPECT_EQ(sink.Refs(), 1);
}

TEST_F(Automation, OptionalArgumentsTakeTheirDefaultsAndCountsAreChecked) {
  // No host is attached in this test, so SetError returns its number. Leaving out the last
  // argument and passing the Missing marker must give the same result.
  EXPECT_EQ(NumberOf(Method(p, L"SetError", {I4(7)}).result), 7);
  EXPECT_EQ(NumberOf(Method(p, L"SetError", {I4(7), Missing()}).result), 7);
  // 450 is the run-time number for a wrong number of arguments, 449 for an argument that is not
  // optional.
  EXPECT_EQ(Method(p, L"Suspend", {UI1(1)}).Number(), 450);
  // Left out between given ones: 449 where the parameter has no default.
  EXPECT_EQ(Method(p, L"SetError", {Missing(), Str(L"x")}).Number(), 449);
  // `d` owns the DetectComs object, and ObjectIn only borrows it, so `d` has to stay alive across
  // the call below.
  Outcome d = Method(factory, L"CreateInterface", {Str(L"DetectComs")});
  Var in_use = Str(L"");
  // Mixes a null object, a marker for a left-out argument and a by-reference string; the string
  // must come back filled although the argument before it was left out.
  EXPECT_EQ(NumberOf(Method(ObjectIn(d), L"FillCombo", {Obj(nullptr), Str(L""), Missing(), Ref(in_use)}).result), 0);
  EXPECT_STREQ(V_BSTR(&in_use.v), L" already in use");
  EXPECT_EQ(Method(p, L"NopEndRet", {UI1(1), UI1(1)}).Number(), 450);
  EXPECT_EQ(Method(p, L"InitToDefault", {I4(1)}).Number(), 450);
}

TEST_F(Automation, NamesAreFoundWhateverTheirCase) {
  const DISPID id = IdOf(p, L"WWrite");
  EXPECT_NE(id, DISPID_UNKNOWN);
  // The server must give one id for all spellings, because scripting languages such as VBScript
  // ignore case.
  EXPECT_EQ(IdOf(p, L"wwrite"), id);
  EXPECT_EQ(IdOf(p, L"WWRITE"), id);
  EXPECT_NE(IdOf(p, L"Read"), id);
  EXPECT_EQ(IdOf(p, L"NoSuchMember"), DISPID_UNKNOWN);
  EXPECT_EQ(Method(p, L"ReadTimeOut").hr, DISP_E_UNKNOWNNAME);
  // A property without a let: 438, as scripts know it.
  EXPECT_EQ(Put(p, L"AE", Obj(nullptr)).Number(), 438);
}

TEST_F(Automation, TheSameObjectIsTheSameIDispatch) {
  IDispatch* a = Part(L"Com");
  IDispatch* b = Part(L"Com");
  // Hosts compare objects by pointer, so reading a property twice must not produce two wrappers
  // for one object.
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  IDispatch* other = NewProtocole();
  IDispatch* c = Part(L"Com");
  Outcome oc = Get(other, L"Com");
  // `oc` keeps the other object's port alive while the two are compared, so equal addresses cannot
  // come from reused memory.
  EXPECT_NE(ObjectIn(oc), c);
  c->Release();
  other->Release();
}

// ---- The host's objects, called back by name.
TEST_F(Automation, TheHostsSetErrorIsCalledByNameWithAnExceptionRecord) {
  // Runs the exchange once for each kind of host object; the only expected difference is
  // through_ex.
  for (bool offers_ex : {false, true}) {
    SCOPED_TRACE(offers_ex ? "an object with IDispatchEx" : "a plain IDispatch");
    FakeHost error(offers_ex), host(offers_ex);
    error.Member(L"SetError", [](std::vector<Var>& args, VARIANT* r, EXCEPINFO*) {
      V_VT(r) = VT_I4;
      // Answers 0 only when source, number and text all arrive, so the 0 checked below also proves
      // the argument count.
      V_I4(r) = args.size() == 3 ? 0 : 1;
      return S_OK;
    });
    ServeError(host, error);
    // An assignment by reference, as a script's Set statement makes; the later clearing with Null
    // uses a plain assignment.
    ASSERT_EQ(PutRef(p, L"Upgrade", Obj(&host)).hr, S_OK);
    Outcome o = Method(p, L"SetError", {I4(7), Str(L"seven")});
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(NumberOf(o.result), 0);  // the host's answer is the status

    ASSERT_EQ(host.seen.size(), 1u);
    // Error must be read as a property and nothing else, while SetError is called purely as a
    // method. A host object that distinguishes the two would refuse other flags.
    EXPECT_EQ(host.seen[0].flags, DISPATCH_PROPERTYGET);
    EXPECT_TRUE(host.seen[0].had_excepinfo);
    EXPECT_EQ(host.seen[0].through_ex, offers_ex);
    ASSERT_EQ(error.seen.size(), 1u);
    const FakeHost::Seen& call = error.seen[0];
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_TRUE(call.had_excepinfo);
    ASSERT_EQ(call.args.size(), 3u);
    ASSERT_EQ(V_VT(&call.args[0].v), VT_DISPATCH);
    // The very pointer the test holds, so a script can compare the source with its own variable.
    EXPECT_EQ(V_DISPATCH(&call.args[0].v), p);  // the protocol object itself is the source
    EXPECT_EQ(NumberOf(call.args[1]), 7);
    EXPECT_STREQ(V_BSTR(&call.args[2].v), L"seven");

    // Upgrade reads back as the host's own object; JScript's null clears it.
    Outcome up = Get(p, L"Upgrade");
    EXPECT_EQ(ObjectIn(up), static_cast<IDispatch*>(&host));
    // Releases the reference to `host` that the result holds, which would otherwise show in the
    // count below.
    up = Outcome{};
    ASSERT_EQ(Put(p, L"Upgrade", Null()).hr, S_OK);
    EXPECT_EQ(ObjectIn(Get(p, L"Upgrade")), nullptr);
    Method(p, L"Destroy");
    // The recorded call still holds a reference to p as its first argument.
    error.seen.clear();
    EXPECT_EQ(host.Refs(), 1);
  }
}

TEST_F(Automation, AFailureOfTheHostsOwnCallReachesTheCaller) {
  FakeHost error(true), host(true);
  error.Member(L"SetError", [](std::vector<Var>&, VARIANT*, EXCEPINFO* info) {
    // This builds 0x800A0005. Number must give 5 at the far end, which shows that the host's scode
    // came through the server unchanged.
    info->scode = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 5);
    return DISP_E_EXCEPTION;
  });
  ServeError(host, error);
  ASSERT_EQ(PutRef(p, L"Upgrade", Obj(&host)).hr, S_OK);
  EXPECT_EQ(Method(p, L"SetError", {I4(7)}).Number(), 5);
  // Has no members at all, so looking up Error fails; the caller sees this as 438, just as a
  // script would for its own mistake.
  FakeHost no_error(true);
  ASSERT_EQ(PutRef(p, L"Upgrade", Obj(&no_error)).hr, S_OK);
  EXPECT_EQ(Method(p, L"SetError", {I4(7)}).Number(), 438);  // the host has no Error
  // Both hosts live on this stack, so the protocol object must let go of them before they are
  // destroyed.
  Method(p, L"Destroy");
}

TEST_F(Automation, ProgressAndComboBoxMembersAreCalledAsPropertiesOrMethods) {
  FakeHost sink(true);
  std::vector<int64_t> values;
  sink.Member(L"Tick", [&values](std::vector<Var>& args, VARIANT*, EXCEPINFO*) {
    // -1 marks a call without an argument, which the comparison with 42 would expose.
    values.push_back(args.empty() ? -1 : NumberOf(args[0]));
    return S_OK;
  });
  ASSERT_EQ(Method(p, L"ProgressEnter", {Obj(&sink), Str(L"Tick")}).Number(), 0);
  EXPECT_EQ(NumberOf(Method(p, L"SetProgress", {I4(42)}).result), 0);
  EXPECT_EQ(values, std::vector<int64_t>{42});
  EXPECT_EQ(sink.seen.at(0).flags, DISPATCH_METHOD);
  Method(p, L"Destroy");  // the sink lives on this stack
  EXPECT_EQ(sink.Refs(), 1);

  // Stands in for a combo box control with the four members that filling it needs, backed by a
  // vector and an index.
  FakeHost combo(false);
  std::vector<std::wstring> items;
  int16_t index = -1;
  combo.Member(L"Clear", [&](std::vector<Var>&, VARIANT*, EXCEPINFO*) {
    items.clear();
    return S_OK;
  });
  combo.Member(L"AddItem", [&](std::vector<Var>& a, VARIANT*, EXCEPINFO*) {
    items.push_back(V_BSTR(&a.at(0).v));
    return S_OK;
  });
  combo.Member(L"ListCount", [&](std::vector<Var>&, VARIANT* r, EXCEPINFO*) {
    V_VT(r) = VT_I2;
    V_I2(r) = static_cast<int16_t>(items.size());
    return S_OK;
  });
  combo.Member(L"ListIndex", [&](std::vector<Var>& a, VARIANT* r, EXCEPINFO*) {
    // One member serves both directions: with an argument it is an assignment, without one it is a
    // read.
    if (!a.empty()) index = static_cast<int16_t>(NumberOf(a[0]));
    V_VT(r) = VT_I2;
    V_I2(r) = index;
    return S_OK;
  });
  Outcome d = Method(factory, L"CreateInterface", {Str(L"DetectComs")});
  IDispatch* detect = ObjectIn(d);
  ASSERT_NE(detect, nullptr);
  EXPECT_EQ(NumberOf(Method(detect, L"FillCombo", {Obj(&combo), Str(L"")}).result), 0);
  EXPECT_EQ(items, std::vector<std::wstring>{L"No available connection"});
  EXPECT_EQ(index, 0);
  for (const FakeHost::Seen& s : combo.seen) {
    SCOPED_TRACE(std::string(s.name.begin(), s.name.end()));
    const bool property = s.name == L"ListCount" || s.name == L"ListIndex";
    // ListIndex with an argument must arrive as DISPATCH_PROPERTYPUT, without one as
    // DISPATCH_PROPERTYGET; Clear and AddItem must arrive as methods.
    const WORD expected = !property ? DISPATCH_METHOD : s.args.empty() ? DISPATCH_PROPERTYGET : DISPATCH_PROPERTYPUT;
    EXPECT_EQ(s.flags, expected);
    EXPECT_TRUE(s.had_excepinfo);
  }
}

// ---- Waiting: run.sh's silent device on COM8 never acknowledges, and the
// wait for its acknowledgement lets the thread's window messages run.
LRESULT CALLBACK CountingWindow(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  static int* delivered = nullptr;
  // The last argument of CreateWindowExW arrives here. Messages handled before it find the pointer
  // null, which is why the count below tests it. Being static, the pointer serves one window at a
  // time.
  if (m == WM_NCCREATE) delivered = static_cast<int*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
  if (m == WM_APP && delivered) {
    ++*delivered;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(Automation, AWaitForAnAnswerProcessesTheThreadsWindowMessages) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingWindow;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"BrevlinkPumpTest";
  RegisterClassW(&wc);
  int delivered = 0;
  // A message-only window: never shown, but its posted messages still wait for the thread to
  // dispatch them.
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, &delivered);
  ASSERT_NE(w, nullptr);
  IDispatch* com = Part(L"Com");
  ASSERT_EQ(Put(com, L"ComPort", I2(8)).hr, S_OK);
  ASSERT_EQ(NumberOf(Get(com, L"ComPort").result), 8) << "run.sh puts a silent device on COM8";
  // Together with the single error allowed below, this keeps the wait for the silent device short.
  ASSERT_EQ(Put(p, L"WriteTimeOut", I4(300)).hr, S_OK);
  ASSERT_EQ(Put(p, L"MAX_WRITE_ERROR", I2(1)).hr, S_OK);
  // Posting only queues the message. The count is still 0 right after, so a 1 after WWrite proves
  // the message was dispatched during the call.
  PostMessageW(w, WM_APP, 0, 0);
  EXPECT_EQ(delivered, 0);
  Outcome o = Method(p, L"WWrite", {UI1(0), UI1(0), UI1(0), UI1(1), UI1(1), I4(0x100), UI1(1), Bytes({1})});
  // The write has to fail, or there would have been no full wait. The cast gives the negative
  // 32-bit number that the result converts to.
  EXPECT_EQ(NumberOf(o.result), static_cast<int32_t>(0x80040001));
  EXPECT_EQ(delivered, 1);
  Method(com, L"ComClose");
  com->Release();
  DestroyWindow(w);
}

// ---- Apartments: a second thread creates the factory (its own start-up runs)
// and uses its objects while the first thread's stay as they were.
TEST_F(Automation, ASecondApartmentThreadUsesObjectsOfItsOwn) {
  // A value unlike the 2222 used on the other thread, so state shared between the two would show.
  ASSERT_EQ(Put(p, L"WriteTimeOut", I4(1111)).hr, S_OK);
  int64_t seen_there = 0;
  HRESULT created = E_FAIL;
  std::thread other([&] {
    // COM is entered once for each thread, and this makes a second single-threaded apartment. No
    // interface pointer crosses from one thread to the other, so no marshalling is needed.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid;
    CLSIDFromProgID(L"Brevlink.Dummy", &clsid);
    IDispatch* f = nullptr;
    created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&f));
    if (SUCCEEDED(created)) {
      {
        // The inner block ends this Outcome, and with it the last use of the object, before the
        // factory is released and COM is left.
        Outcome o = Method(f, L"CreateInterface", {Str(L"Protocole")});
        IDispatch* q = ObjectIn(o);
        if (q) {
          Put(q, L"WriteTimeOut", I4(2222));
          seen_there = NumberOf(Get(q, L"WriteTimeOut").result);
        }
      }
      f->Release();
    }
    CoUninitialize();
  });
  // The results are checked only after the join, which also makes reading the thread's variables
  // free of races.
  other.join();
  ASSERT_EQ(created, S_OK);
  EXPECT_EQ(seen_there, 2222);
  EXPECT_EQ(NumberOf(Get(p, L"WriteTimeOut").result), 1111);
}

// ---- Reference counting.
TEST_F(Automation, ReleasingTheLastReferenceRunsDestroy) {
  FakeHost host(false);
  IDispatch* q = NewProtocole();
  ASSERT_EQ(PutRef(q, L"Upgrade", Obj(&host)).hr, S_OK);
  // Shows that the protocol object really holds the host, so the later 1 means something.
  EXPECT_GT(host.Refs(), 1);
  IDispatch* com = nullptr;
  {
    Outcome c = Get(q, L"Com");
    // The reference taken here outlives the block, while the Outcome's own goes at its end; `com`
    // is then the only thing held besides q.
    com = ObjectIn(c);
    com->AddRef();
  }
  q->Release();  // the factory keeps nothing: this was the last reference
  EXPECT_EQ(host.Refs(), 1);
  // The port object the host still holds was destroyed with its owner: its
  // calls fail with 91 (object not set) instead of reaching a freed control.
  EXPECT_EQ(NumberOf(Method(com, L"ComClose").result), 91);
  com->Release();
}

TEST_F(Automation, TheServerCanUnloadOnceNothingIsHeld) {
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  // SetUp has already loaded the server, so the module is found by name and gains no extra load
  // reference.
  auto can_unload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"BrevlinkAutomation.dll"), "DllCanUnloadNow")));
  ASSERT_NE(can_unload, nullptr);
  // The fixture holds a factory and a protocol object, so the server must refuse to unload.
  EXPECT_EQ(can_unload(), S_FALSE);

  // A host object that holds its own protocol object, as a script's class
  // does: the two hold each other until Destroy breaks the cycle.
  FakeHost host(true);
  IDispatch* held = p;  // the host's reference, taken over from the fixture
  // With both fixture pointers null, TearDown has nothing left to release.
  p = nullptr;
  ASSERT_EQ(PutRef(held, L"Upgrade", Obj(&host)).hr, S_OK);
  factory->Release();
  factory = nullptr;
  // The factory is gone, but one protocol object is enough to keep the server loaded.
  EXPECT_EQ(can_unload(), S_FALSE);
  Method(held, L"Destroy");
  // Destroy alone frees the host, although the protocol object itself is still referenced.
  EXPECT_EQ(host.Refs(), 1);
  held->Release();  // the host goes, and with it its reference
  // The answer covers the whole library, so an object leaked by an earlier test in the same
  // process would make this fail too.
  EXPECT_EQ(can_unload(), S_OK);
}

// ---- The type library agrees with the names and numbers.
TEST_F(Automation, TheTypeLibraryShowsEveryMemberWithItsNumber) {
  // Ownership is mixed: the first two belong to the fixture, the four from Part are references of
  // this test, and the last one is borrowed from `d`. The release loop at the end therefore runs
  // from index 2 to the one before the last.
  std::vector<IDispatch*> objects = {factory, p, Part(L"mAE"), Part(L"Com"), Part(L"Extend"), Part(L"Internal")};
  Outcome d = Method(factory, L"CreateInterface", {Str(L"DetectComs")});
  objects.push_back(ObjectIn(d));
  for (IDispatch* o : objects) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(o->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_GT(attr->cFuncs, 0);
    for (WORD i = 0; i < attr->cFuncs; ++i) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      BSTR name = nullptr;
      UINT n = 0;
      // Asks for one name only, the member's own, and leaves out the parameter names that would
      // follow it.
      info->GetNames(f->memid, &name, 1, &n);
      // The library's number must be the one late binding finds by name. A property's read and
      // write entries share name and number, so meeting both is fine.
      EXPECT_EQ(IdOf(o, name), f->memid) << "member " << std::string(name, name + SysStringLen(name));
      SysFreeString(name);
      info->ReleaseFuncDesc(f);
    }
    // The attributes belong to the type information and must go back to it before it is released.
    info->ReleaseTypeAttr(attr);
    info->Release();
  }
  for (size_t i = 2; i < objects.size() - 1; ++i) objects[i]->Release();

  // Registered with the server: an early-binding host finds the library by
  // its identifier, and in it the creatable factory class.
  GUID library, dummy;
  CLSIDFromString(L"{8C78BD98-F387-45A3-AA22-4B8148C081E8}", &library);
  CLSIDFromProgID(L"Brevlink.Dummy.1", &dummy);
  ITypeLib* lib = nullptr;
  // Asks for version 1.0 in the neutral language through the registry, without naming a file.
  ASSERT_EQ(LoadRegTypeLib(library, 1, 0, 0, &lib), S_OK);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(dummy, &coclass), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // This flag tells a host that it may create the class itself, as New does in an early-binding
  // language.
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  coclass->ReleaseTypeAttr(attr);
  coclass->Release();
  lib->Release();
}

}  // namespace
