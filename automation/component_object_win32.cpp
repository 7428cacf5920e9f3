// A component object as an IDispatch: names to member numbers through the
// class's table, Invoke a thin step onto the table's typed call.
#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/error_mapping_win32.h"
#include "automation/member_table.h"
#include "automation/object_bridge_win32.h"
#include "automation/type_library_win32.h"
#include "automation/variant_conversion_win32.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

// Asked for by the bridge to tell its own objects from the host's.
// {B0C3E1F2-6D2A-4E59-9A3C-8F1E2D4B5A60}
const IID IID_ComponentObject = {0xb0c3e1f2, 0x6d2a, 0x4e59, {0x9a, 0x3c, 0x8f, 0x1e, 0x2d, 0x4b, 0x5a, 0x60}};

namespace {

std::atomic<long> g_live{0};

class ComponentObject;
// This thread's wrappers by C++ object; an apartment's objects stay on its thread.
std::unordered_map<const Dispatch*, ComponentObject*>& Wrappers() {
  thread_local std::unordered_map<const Dispatch*, ComponentObject*> map;
  return map;
}

class ComponentObject final : public IDispatch {
 public:
  ComponentObject(ObjectRef object, const MemberTable* table) : object_(std::move(object)), table_(table) {
    CountObject(+1);
    Wrappers()[object_.get()] = this;
  }
  ComponentObject(const ComponentObject&) = delete;
  ComponentObject& operator=(const ComponentObject&) = delete;

  const ObjectRef& Object() const { return object_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_ComponentObject)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long n = --refs_;
    if (n == 0) {
      Wrappers().erase(object_.get());
      ObjectRef last = std::move(object_);
      delete this;
      last.reset();  // may run a Destroy, which may call the host
      CountObject(-1);
    }
    return static_cast<ULONG>(n);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = InterfaceTypeInfo(table_->InterfaceId()) ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = index == 0 ? InterfaceTypeInfo(table_->InterfaceId()) : nullptr;
    return *info ? S_OK : DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Only the member's own name has a number; named arguments are not offered.
      ids[i] = i == 0 ? table_->Find(Utf8(names[i])) : 0;
      if (ids[i] == 0) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
      }
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) override {
    const Member* member = table_->ById(id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    CallKind kind = CallKind::Method;
    if (put) {
      kind = CallKind::PropertyPut;
    } else if ((flags & DISPATCH_PROPERTYGET) && !((flags & DISPATCH_METHOD) && member->method)) {
      kind = CallKind::PropertyGet;
    }
    static DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    // Named arguments: only the value of an assignment.
    if (params->cNamedArgs > (put ? 1u : 0u)) return DISP_E_NONAMEDARGS;
    if (put && (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return DISP_E_PARAMNOTOPTIONAL;
    if (put && params->cArgs == 0) return DISP_E_BADPARAMCOUNT;
    try {
      // rgvarg holds the arguments last first; the value of an assignment at 0.
      const UINT n = params->cArgs;
      std::vector<VARIANT*> written(n);  // each argument's slot, in written order
      for (UINT i = 0; i < n; ++i) written[i] = &params->rgvarg[n - 1 - i];
      if (put) std::rotate(written.begin(), written.begin() + 1, written.end());  // value last
      size_t given = n;
      while (given > 0 && IsMissing(*written[given - 1])) --given;  // trailing omitted arguments
      std::vector<Variant> args;
      args.reserve(given);
      for (size_t i = 0; i < given; ++i) {
        try {
          args.push_back(IsMissing(*written[i]) ? MissingArgument() : FromVariant(*written[i]));
        } catch (const RuntimeError&) {
          if (arg_error) *arg_error = static_cast<UINT>(n - 1 - i);
          throw;
        }
      }
      // By-reference arguments are written back only when the call changed them.
      std::vector<std::pair<size_t, Variant>> before;
      for (size_t i = 0; i < given; ++i)
        if (V_VT(written[i]) & VT_BYREF) before.emplace_back(i, args[i]);
      ObjectRef keep = object_;  // the call may release the host's last reference
      Variant r = table_->Invoke(*keep, id, kind, args);
      for (const auto& [i, old] : before)
        if (!(args[i] == old)) WriteBack(args[i], written[i]);
      if (result) ToVariant(r, result);
      return S_OK;
    } catch (const RuntimeError& e) {
      return ReportException(exception, e.number(), "Brevlink." + table_->ClassName(), e.what());
    } catch (const std::exception& e) {
      return ReportException(exception, static_cast<int32_t>(E_UNEXPECTED), "Brevlink." + table_->ClassName(),
                             e.what());
    }
  }

 private:
  ~ComponentObject() = default;
  std::atomic<long> refs_{1};
  ObjectRef object_;
  const MemberTable* table_;
};

}  // namespace

long LiveObjects() { return g_live.load(); }
void CountObject(long delta) { g_live += delta; }

IDispatch* HostDispatchOf(const ObjectRef& object);  // host_object_win32.cpp

IDispatch* DispatchForObject(const ObjectRef& object) {
  if (!object) return nullptr;
  if (IDispatch* host = HostDispatchOf(object)) {
    host->AddRef();
    return host;
  }
  auto& map = Wrappers();
  if (auto it = map.find(object.get()); it != map.end()) {
    it->second->AddRef();
    return it->second;
  }
  const MemberTable* table = TableFor(*object);
  if (!table) Raise(kErrTypeMismatch);  // no class a host could call
  return new ComponentObject(object, table);
}

ObjectRef ComponentObjectOf(IDispatch* d) {
  void* p = nullptr;
  if (FAILED(d->QueryInterface(IID_ComponentObject, &p))) return nullptr;
  auto* c = static_cast<ComponentObject*>(static_cast<IDispatch*>(p));
  ObjectRef o = c->Object();
  c->Release();
  return o;
}

}  // namespace brevlink::automation
