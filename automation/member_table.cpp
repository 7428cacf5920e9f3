/*
 * Runs the members that script hosts call by name, and writes the same tables out as IDL. Entry
 * gives a member its number when it is first added; Find turns a name in any case into that
 * number, and Invoke passes it to ById to reach the stored function. The number is the position in
 * members_ plus one and also the id printed in the IDL, so members can be appended but not
 * reordered or removed.
 */
#include "automation/member_table.h"

#include <cctype>

#include "shell/runtime_error.h"

namespace brevlink::automation {

namespace {

// Names compare without regard to case (ASCII, as the member names are).
std::string Folded(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace {
// A marker object no caller can make: only the bridge hands it over.
class Missing final : public Dispatch {};
}  // namespace

const Variant& MissingArgument() {
  static const Variant missing(ObjectRef(std::make_shared<Missing>()));
  return missing;
}

bool IsMissingArgument(const Variant& v) { return v.IsObject() && v == MissingArgument(); }

int32_t MemberTable::Find(std::string_view name) const {
  auto it = by_folded_name_.find(Folded(name));
  return it == by_folded_name_.end() ? 0 : it->second;
}

const Member* MemberTable::ById(int32_t id) const {
  // Find's 0 for an unknown name stops here. With three members, ids 1 to 3 pass and map to
  // indexes 0 to 2.
  if (id < 1 || static_cast<size_t>(id) > members_.size()) return nullptr;
  return &members_[static_cast<size_t>(id - 1)];
}

// Returns the existing member on an exact, case-sensitive match, so a getter and a setter added
// under one name share a number. The reference holds only until the next new member, as push_back
// may move the elements.
Member& MemberTable::Entry(const std::string& name) {
  for (Member& m : members_)
    if (m.name == name) return m;
  Member m;
  m.name = name;
  m.id = static_cast<int32_t>(members_.size()) + 1;
  // emplace keeps an existing key, so of two names that differ only in case, Find gives the first
  // one's number.
  by_folded_name_.emplace(Folded(name), m.id);
  members_.push_back(std::move(m));
  return members_.back();
}

Variant MemberTable::Invoke(Dispatch& self, int32_t id, CallKind kind, Args args) const {
  const Member* m = ById(id);
  if (!m) Raise(kErrNoSuchMember);
  switch (kind) {
    case CallKind::Method:
      if (m->method) return m->method(self, args);
      // A property called like a method is read, but only without arguments; with any, the call
      // ends in kErrNoSuchMember.
      if (m->get && args.empty()) return m->get(self, args);
      break;
    case CallKind::PropertyGet:
      if (m->get) return m->get(self, args);
      if (m->method) return m->method(self, args);
      break;
    case CallKind::PropertyPut:
      if (m->put) return m->put(self, args);
      break;
  }
  Raise(kErrNoSuchMember);
}

namespace {

void AppendParams(std::string& out, const Member& m) {
  for (size_t i = 0; i < m.params.size(); ++i) {
    const ParamInfo& p = m.params[i];
    if (i) out += ", ";
    // widl takes no text default, nor one on a pointer: such an optional
    // parameter is an optional VARIANT.
    const bool as_variant = p.optional && (p.by_ref || p.idl_default.empty() || p.idl_type == "BSTR");
    out += p.by_ref ? "[in, out" : "[in";
    // A by-value long named Size with default 0 becomes "[in, optional, defaultvalue(0)] long
    // Size"; an optional BSTR becomes an optional VARIANT, and its default text is not printed.
    if (p.optional) out += as_variant ? ", optional" : ", optional, defaultvalue(" + p.idl_default + ")";
    out += "] " + (as_variant && !p.by_ref ? std::string("VARIANT") : p.idl_type) + " " + p.name;
  }
}

void AppendInterface(std::string& out, const MemberTable& t) {
  out += "  [uuid(" + t.InterfaceId() + "), hidden]\n";
  out += "  dispinterface _" + t.ClassName() + " {\n  properties:\n  methods:\n";
  for (const Member& m : t.Members()) {
    const std::string id = "id(" + std::to_string(m.id) + ")";
    // Getter and setter lines carry the same id and are told apart by propget and propput. A
    // member that also has a method is listed as the method, without its getter.
    if (m.get && !m.method) out += "    [" + id + ", propget] " + m.result_idl + " " + m.name + "();\n";
    if (m.put) {
      out += "    [" + id + (m.put_is_object ? ", propputref] void " : ", propput] void ") + m.name + "([in] " +
             m.result_idl + " rhs);\n";
    }
    if (m.method) {
      out += "    [" + id + "] " + m.result_idl + " " + m.name + "(";
      AppendParams(out, m);
      out += ");\n";
    }
  }
  out += "  };\n\n";
  out += "  [uuid(" + t.ClassId() + ")" + (t.Creatable() ? "" : ", noncreatable") + "]\n";
  out += "  coclass " + t.ClassName() + " {\n    [default] dispinterface _" + t.ClassName() + ";\n  };\n\n";
}

}  // namespace

std::string TypeLibrarySource() {
  std::string out =
      "// The Brevlink automation classes for hosts that bind early. Generated\n"
      "// from the member tables of automation/ (brevlink-typelib-source); a test\n"
      "// fails when this file and the tables differ.\n\n"
      "import \"oaidl.idl\";\n\n";
  out += "[uuid(" + std::string(kLibraryId) + "), version(" + std::to_string(kLibraryMajor) + "." +
         std::to_string(kLibraryMinor) + "), helpstring(\"Brevlink: ZRP devices over a serial line\")]\n";
  out += "library " + std::string(kLibraryName) + " {\n  importlib(\"stdole2.tlb\");\n\n";
  for (const MemberTable* t : AllTables()) AppendInterface(out, *t);
  out += "};\n";
  return out;
}

}  // namespace brevlink::automation
