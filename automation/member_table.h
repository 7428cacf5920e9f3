// Member tables: each class of the component that a script can hold, its
// members by name with a number each (the order of the class's interface,
// from 1), and how a call by name reaches the typed C++ operation.
//
// Names are found case-insensitively, as script hosts expect. Arguments
// arrive as Variants in their written order; the table converts each to the
// parameter type (a number that does not fit: 6, a wrong kind: 13), fills
// omitted optional arguments with their defaults (others missing: 450), and
// writes by-reference parameters back into the argument. The same table
// describes each member for the type library (automation/brevlink.idl).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "discovery/combo_box.h"  // kErrWrongArgumentCount
#include "shell/dispatch.h"

namespace brevlink::automation {

// Stands for an argument the caller left out between given ones (p.M 1, , 3):
// the member takes the parameter's default.
const Variant& MissingArgument();
bool IsMissingArgument(const Variant& v);

// One parameter as the type library shows it.
struct ParamInfo {
  std::string name;
  std::string idl_type;  // "unsigned char", "long", "VARIANT", ...
  bool by_ref = false;   // written back to the caller's variable
  bool optional = false;
  std::string idl_default;  // "-1", "1", "\"\"" for an optional one
};

struct Member {
  using Fn = std::function<Variant(Dispatch& self, Args args)>;
  std::string name;
  int32_t id = 0;
  Fn method;                      // a call with arguments
  Fn get;                         // a property read (no arguments)
  Fn put;                         // a property assignment (one argument: the value)
  bool put_is_object = false;     // assigned with Set (an object property)
  std::vector<ParamInfo> params;  // of the method
  std::string result_idl;         // of the method, or the property's type
};

class MemberTable {
 public:
  // The class's name and the identifiers of its interface and class in the
  // type library; only the factory control is creatable from outside.
  MemberTable(std::string class_name, std::string interface_id, std::string class_id, bool creatable = false)
      : class_name_(std::move(class_name)),
        interface_id_(std::move(interface_id)),
        class_id_(std::move(class_id)),
        creatable_(creatable) {}

  const std::string& ClassName() const { return class_name_; }
  const std::string& InterfaceId() const { return interface_id_; }
  const std::string& ClassId() const { return class_id_; }
  bool Creatable() const { return creatable_; }
  // The member's number, 0 when the class has no member of that name.
  int32_t Find(std::string_view name) const;
  const Member* ById(int32_t id) const;
  const std::vector<Member>& Members() const { return members_; }

  // Calls member `id`: a method, or with kind PropertyGet a read (a method
  // without arguments serves too), or PropertyPut with the value last.
  // A kind the member does not offer fails with 438.
  Variant Invoke(Dispatch& self, int32_t id, CallKind kind, Args args) const;

  // Adds or extends the member `name` (a property's get and put are one
  // member); returns it.
  Member& Entry(const std::string& name);

 private:
  std::string class_name_;
  std::string interface_id_;
  std::string class_id_;
  bool creatable_;
  std::vector<Member> members_;
  std::unordered_map<std::string, int32_t> by_folded_name_;  // lower-case name -> number
};

// The table of the object's class: Protocole, ComPort, AutoErrors,
// ExtendProtocole, InternalProtocole, Dummy, DetectComs, SharedConnection
// (and classes derived from them). Null for any other object.
const MemberTable* TableFor(const Dispatch& object);
// Every table, in the order of the type library.
const std::vector<const MemberTable*>& AllTables();

// The type library's identifier, name and version.
inline constexpr const char* kLibraryId = "8C78BD98-F387-45A3-AA22-4B8148C081E8";
inline constexpr const char* kLibraryName = "Brevlink";
inline constexpr int kLibraryMajor = 1;
inline constexpr int kLibraryMinor = 0;
// The factory control's registered names.
inline constexpr const char* kProgId = "Brevlink.Dummy";
inline constexpr const char* kVersionedProgId = "Brevlink.Dummy.1";

// The type library's source (IDL), as generated from the tables.
std::string TypeLibrarySource();

}  // namespace brevlink::automation
