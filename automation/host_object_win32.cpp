// A host's object (a script's class instance, a form's control) as the
// component's Dispatch, called by member name.
#include <windows.h>

#include <dispex.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "automation/error_mapping_win32.h"
#include "automation/object_bridge_win32.h"
#include "automation/variant_conversion_win32.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

ObjectRef ComponentObjectOf(IDispatch* d);  // component_object_win32.cpp

namespace {

// IDispatchEx's identifier ({A6EF9860-C720-11D0-9337-00A0C90DCAA9}); the
// import libraries here do not carry it.
const IID kIDispatchEx = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

// Holds its own reference on the host object for as long as it lives. Calls resolve the name to a
// number, convert the arguments, and use IDispatchEx when the object offers it, plain IDispatch
// otherwise.
class HostDispatch final : public Dispatch {
 public:
  explicit HostDispatch(IDispatch* d) : d_(d) {
    d_->AddRef();
    void* ex = nullptr;
    // QueryInterface has already added the reference that the destructor releases.
    if (SUCCEEDED(d_->QueryInterface(kIDispatchEx, &ex))) ex_ = static_cast<IDispatchEx*>(ex);
  }
  ~HostDispatch() override {
    if (ex_) ex_->Release();
    d_->Release();
  }
  HostDispatch(const HostDispatch&) = delete;
  HostDispatch& operator=(const HostDispatch&) = delete;

  // The pointer is borrowed: a caller that hands it on must AddRef it, as DispatchForObject does.
  IDispatch* Raw() const { return d_; }

  Variant Invoke(std::string_view name, CallKind kind, Args args) override {
    const DISPID id = IdOf(name);
    // Arguments go last first; an assignment's value is the named argument.
    std::vector<VARIANT> slots(args.size());
    // Every slot must be a valid VARIANT before the guard below exists, since it clears them all
    // even when a conversion fails halfway.
    for (size_t i = 0; i < args.size(); ++i) VariantInit(&slots[i]);
    struct Clear {
      std::vector<VARIANT>& v;
      ~Clear() {
        for (VARIANT& x : v) VariantClear(&x);
      }
    } clear{slots};
    // With three arguments, args[0] lands in slots[2]. An assignment's value, last in args, lands
    // in slots[0], where the named argument is expected.
    for (size_t i = 0; i < args.size(); ++i) ToVariant(args[i], &slots[args.size() - 1 - i]);
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{slots.empty() ? nullptr : slots.data(), nullptr, static_cast<UINT>(slots.size()), 0};
    WORD flags = DISPATCH_METHOD;
    if (kind == CallKind::PropertyGet) flags = DISPATCH_PROPERTYGET;
    if (kind == CallKind::PropertyPut) {
      // An object value is assigned by reference, like a script's Set; other values use the plain
      // form. Both name the value DISPID_PROPERTYPUT.
      flags = (!slots.empty() && V_VT(&slots[0]) == VT_DISPATCH) ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
      params.rgdispidNamedArgs = &put_id;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    HRESULT hr;
    if (ex_) {
      hr = ex_->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params, &result, &info, nullptr);
    } else {
      UINT arg_error = 0;
      hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &info, &arg_error);
    }
    if (FAILED(hr)) {
      // The guard covers only the arguments, so the result is cleared by hand on each way out,
      // here before Raise leaves the function.
      VariantClear(&result);
      Raise(NumberOfFailedCall(hr, info));
    }
    Variant r;
    try {
      r = FromVariant(result);
    } catch (...) {
      VariantClear(&result);
      throw;
    }
    VariantClear(&result);
    return r;
  }

 private:
  DISPID IdOf(std::string_view name) {
    const std::string key(name);
    // The cache is keyed by exact spelling, so "Name" and "name" take separate entries. Failed
    // lookups are not stored, and a member the host adds later can still be found.
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    BSTR b = NewBstr(key);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = E_FAIL;
    if (ex_) hr = ex_->GetDispID(b, fdexNameCaseInsensitive, &id);
    // Reached without IDispatchEx, or when its lookup failed; `hr` starts as E_FAIL for the first
    // case.
    if (FAILED(hr)) {
      LPOLESTR names[1] = {b};
      hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    }
    // Freed before the check, because Raise would skip it.
    SysFreeString(b);
    if (FAILED(hr)) Raise(kErrNoSuchMember);
    ids_.emplace(key, id);
    return id;
  }

  IDispatch* d_;
  IDispatchEx* ex_ = nullptr;
  std::map<std::string, DISPID> ids_;
};

}  // namespace

// Null tells the caller that the object is not a host's and needs a wrapper of the component's
// own.
IDispatch* HostDispatchOf(const ObjectRef& object) {
  auto* h = dynamic_cast<HostDispatch*>(object.get());
  return h ? h->Raw() : nullptr;
}

ObjectRef ObjectFromHost(IDispatch* object) {
  if (!object) return nullptr;
  // A component object coming back from the host is unwrapped to the original C++ object, so casts
  // to its class keep working. Host objects get a new wrapper on each call, so comparing wrappers
  // does not compare host objects.
  if (ObjectRef own = ComponentObjectOf(object)) return own;
  return std::make_shared<HostDispatch>(object);
}

}  // namespace brevlink::automation
