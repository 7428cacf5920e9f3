// Builds member table entries from typed C++ operations: the parameter types
// of the operation decide how each argument is read, whether it is written
// back, and what the type library shows.
//
//   Bind(t, "WWrite", &Protocole::WWrite, {"BitPacked16", ..., "TBData"});
//   Field(t, "GroupUART", &Protocole::GroupUART);
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/argument_values.h"
#include "automation/member_table.h"
#include "shell/runtime_error.h"

namespace brevlink::automation {

// How one parameter type is read from its argument (an omitted one arrives
// as its default), handed to the operation, and written back.
template <typename P, typename = void>
struct ArgTraits;

template <typename T>
struct ValueArg {
  using Holder = T;
  static constexpr bool kOut = false;
  static T& Pass(Holder& h) { return h; }
  static void Store(const Holder&, Variant&) {}
};

template <>
struct ArgTraits<uint8_t> : ValueArg<uint8_t> {
  static constexpr const char* kIdl = "unsigned char";
  static uint8_t Load(const Variant& v) { return ByteArgument(v); }
};
template <>
struct ArgTraits<int16_t> : ValueArg<int16_t> {
  static constexpr const char* kIdl = "short";
  static int16_t Load(const Variant& v) { return v.ToInt16(); }
};
template <>
struct ArgTraits<int32_t> : ValueArg<int32_t> {
  static constexpr const char* kIdl = "long";
  static int32_t Load(const Variant& v) { return v.ToInt32(); }
};
template <>
struct ArgTraits<bool> : ValueArg<bool> {
  static constexpr const char* kIdl = "VARIANT_BOOL";
  static bool Load(const Variant& v) { return v.ToBool(); }
};
template <>
struct ArgTraits<std::string> : ValueArg<std::string> {
  static constexpr const char* kIdl = "BSTR";
  static std::string Load(const Variant& v) { return v.ToString(); }
};
template <>
struct ArgTraits<Variant> : ValueArg<Variant> {
  static constexpr const char* kIdl = "VARIANT";
  static Variant Load(const Variant& v) { return v; }
};
template <>
struct ArgTraits<ObjectRef> : ValueArg<ObjectRef> {
  static constexpr const char* kIdl = "IDispatch*";
  static ObjectRef Load(const Variant& v) { return v.ToObject(); }
};
template <>
struct ArgTraits<TB> : ValueArg<TB> {
  static constexpr const char* kIdl = "VARIANT";
  static TB Load(const Variant& v) { return ByteArrayArgument(v); }
};

// A parameter by const reference is read like the value and never written.
template <typename T>
struct ArgTraits<const T&> : ArgTraits<T> {};

// A parameter by non-const reference is read, and written back after the
// call when the operation changed it (an array only read keeps the caller's
// own kind of array).
template <typename T>
struct ArgTraits<T&, std::enable_if_t<!std::is_const_v<T>>> {
  struct Holder {
    T value;
    T loaded;
  };
  static constexpr bool kOut = true;
  static constexpr const char* kIdl = "VARIANT*";
  static Holder Load(const Variant& v) {
    T x = ArgTraits<T>::Load(v);
    return {x, x};
  }
  static T& Pass(Holder& h) { return h.value; }
  static void Store(const Holder& h, Variant& v) {
    if (!(h.value == h.loaded)) v = Variant(h.value);
  }
};

// An optional byte array handed as a pointer: null when omitted or Empty.
template <>
struct ArgTraits<const TB*> {
  using Holder = std::optional<TB>;
  static constexpr bool kOut = false;
  static constexpr const char* kIdl = "VARIANT";
  static Holder Load(const Variant& v) {
    if (v.IsEmpty()) return std::nullopt;
    return ByteArrayArgument(v);
  }
  static const TB* Pass(Holder& h) { return h ? &*h : nullptr; }
  static void Store(const Holder&, Variant&) {}
};

// Results.
template <typename R>
Variant ToResult(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Variant>) {
    return std::forward<R>(r);
  } else if constexpr (requires { typename D::element_type; }) {
    return Variant(ObjectRef(std::forward<R>(r)));
  } else {
    return Variant(D(std::forward<R>(r)));
  }
}

template <typename R>
constexpr const char* ResultIdl() {
  using D = std::decay_t<R>;
  if constexpr (std::is_void_v<D>)
    return "void";
  else if constexpr (std::is_same_v<D, int32_t>)
    return "long";
  else if constexpr (std::is_same_v<D, int16_t>)
    return "short";
  else if constexpr (std::is_same_v<D, uint8_t>)
    return "unsigned char";
  else if constexpr (std::is_same_v<D, bool>)
    return "VARIANT_BOOL";
  else if constexpr (std::is_same_v<D, std::string>)
    return "BSTR";
  else if constexpr (requires { typename D::element_type; })
    return "IDispatch*";
  else
    return "VARIANT";
}

// The signature of a callable f(C&, P...).
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename L, typename R, typename C, typename... P>
struct Signature<R (L::*)(C&, P...) const> {
  using Result = R;
  using Self = C;
  using Params = std::tuple<P...>;
};

template <typename C, typename R, typename... P>
auto AsCallable(R (C::*mp)(P...)) {
  return [mp](C& c, P... p) -> R { return (c.*mp)(std::forward<P>(p)...); };
}
template <typename C, typename R, typename... P>
auto AsCallable(R (C::*mp)(P...) const) {
  return [mp](C& c, P... p) -> R { return (c.*mp)(std::forward<P>(p)...); };
}
template <typename F>
F AsCallable(F f) {
  return f;
}

template <typename C>
C& SelfAs(Dispatch& self) {
  auto* c = dynamic_cast<C*>(&self);
  if (!c) Raise(kErrTypeMismatch);
  return *c;
}

template <typename F, typename C, typename R, typename... P, size_t... I>
Variant CallWithArgs(const F& f, C& self, Args args, const std::vector<Variant>& defaults, std::index_sequence<I...>) {
  constexpr size_t n = sizeof...(P);
  const size_t first_optional = n - defaults.size();
  if (args.size() > n || args.size() < first_optional) Raise(kErrWrongArgumentCount);
  // An argument left out (after the last given one, or marked missing
  // between them) takes its default; one without a default is an error.
  [[maybe_unused]] auto given = [&](size_t i) { return i < args.size() && !IsMissingArgument(args[i]); };
  [[maybe_unused]] auto arg = [&](size_t i) -> const Variant& {
    if (given(i)) return args[i];
    if (i < first_optional) Raise(kErrArgumentNotOptional);
    return defaults[i - first_optional];
  };
  [[maybe_unused]] std::tuple<typename ArgTraits<P>::Holder...> held{ArgTraits<P>::Load(arg(I))...};
  auto store = [&] { ((given(I) ? ArgTraits<P>::Store(std::get<I>(held), args[I]) : void()), ...); };
  if constexpr (std::is_void_v<R>) {
    f(self, ArgTraits<P>::Pass(std::get<I>(held))...);
    store();
    return {};
  } else {
    Variant r = ToResult(f(self, ArgTraits<P>::Pass(std::get<I>(held))...));
    store();
    return r;
  }
}

template <typename F, typename R, typename C, typename... P>
void BindImpl(MemberTable& t, const std::string& name, F f, const std::vector<std::string>& names,
              std::vector<Variant> defaults, std::vector<std::string> idl_defaults, std::tuple<P...>*) {
  if (names.size() != sizeof...(P) || defaults.size() > names.size() || idl_defaults.size() != defaults.size())
    throw std::logic_error("member table: parameters of " + name);
  Member& m = t.Entry(name);
  m.method = [f, defaults](Dispatch& self, Args args) -> Variant {
    return CallWithArgs<F, C, R, P...>(f, SelfAs<C>(self), args, defaults, std::index_sequence_for<P...>{});
  };
  m.result_idl = ResultIdl<R>();
  const char* idl[] = {ArgTraits<P>::kIdl..., ""};
  const bool out[] = {ArgTraits<P>::kOut..., false};
  const size_t first_optional = names.size() - defaults.size();
  for (size_t i = 0; i < names.size(); ++i) {
    ParamInfo p{names[i], idl[i], out[i], i >= first_optional, {}};
    if (p.optional) p.idl_default = idl_defaults[i - first_optional];
    m.params.push_back(std::move(p));
  }
}

// A method: `op` is a member function of C or a callable f(C&, P...).
// `defaults` are the values of the trailing optional parameters, with their
// spelling in the type library.
struct Optional {
  Variant value;
  std::string idl;
};
template <typename Op>
void Bind(MemberTable& t, const std::string& name, Op op, const std::vector<std::string>& names,
          const std::vector<Optional>& optional = {}) {
  auto f = AsCallable(op);
  using S = Signature<decltype(f)>;
  std::vector<Variant> defaults;
  std::vector<std::string> idl_defaults;
  for (const Optional& o : optional) {
    defaults.push_back(o.value);
    idl_defaults.push_back(o.idl);
  }
  BindImpl<decltype(f), typename S::Result, std::remove_cvref_t<typename S::Self>>(
      t, name, f, names, std::move(defaults), std::move(idl_defaults), static_cast<typename S::Params*>(nullptr));
}

// A property with a get and, optionally, a let (or set, for objects).
template <typename C, typename Get, typename Put>
void Property(MemberTable& t, const std::string& name, Get get, Put put) {
  Member& m = t.Entry(name);
  using R = decltype(get(std::declval<C&>()));
  m.result_idl = ResultIdl<R>();
  m.get = [get](Dispatch& self, Args args) -> Variant {
    if (!args.empty()) Raise(kErrWrongArgumentCount);
    return ToResult(get(SelfAs<C>(self)));
  };
  if constexpr (!std::is_same_v<Put, std::nullptr_t>) {
    m.put_is_object = m.result_idl == "IDispatch*";
    m.put = [put](Dispatch& self, Args args) -> Variant {
      if (args.size() != 1) Raise(kErrWrongArgumentCount);
      put(SelfAs<C>(self), args[0]);
      return {};
    };
  }
}

// A public field: get and let (set for an object reference).
template <typename C, typename V>
void Field(MemberTable& t, const std::string& name, V C::*field) {
  Property<C>(
      t, name, [field](C& c) -> const V& { return c.*field; },
      [field](C& c, const Variant& v) {
        if constexpr (requires { typename V::element_type; }) {
          ObjectRef o = v.ToObject();
          auto typed = std::dynamic_pointer_cast<typename V::element_type>(o);
          if (o && !typed) Raise(kErrTypeMismatch);
          c.*field = std::move(typed);
        } else {
          c.*field = ArgTraits<V>::Load(v);
        }
      });
}

}  // namespace brevlink::automation
