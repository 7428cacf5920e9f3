// The members of the factory control and of the two discovery classes.
#include "automation/class_tables.h"
#include "automation/member_binding.h"
#include "component/dummy.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "protocol/protocole.h"

namespace brevlink::automation {

// The only table here marked creatable; the other two builders leave that argument at its default.
MemberTable BuildDummyTable() {
  MemberTable t("Dummy", "6B637CB5-0CEF-4548-AA4F-522221415319", kDummyClassId, /*creatable=*/true);
  Bind(t, "CreateInterface", &Dummy::CreateInterface, {"aObjectType"});
  return t;
}

MemberTable BuildDetectComsTable() {
  using D = DetectComs;
  MemberTable t("DetectComs", "5C741E9B-6A8B-499D-B9B5-E7113732FBB8", "CA453231-C311-48C9-9F92-52542C2C04C5");
  Bind(t, "CreateComList", &D::CreateComList, {});
  // FillCombo takes its last two parameters as pointers. The lambda exposes them as references,
  // which Bind treats as values to write back. The two defaults belong to these trailing
  // parameters, so Combo and PreviousName stay required, and an omitted argument is not written
  // back.
  Bind(t, "FillCombo",
       [](D& d, ObjectRef Combo, std::string PreviousName, bool& ShowModem, std::string& InUsedStr) {
         return d.FillCombo(Combo, PreviousName, &ShowModem, &InUsedStr);
       },
       {"Combo", "PreviousName", "ShowModem", "InUsedStr"}, {{Variant(false), "0"}, {Variant(""), "\"\""}});
  return t;
}

MemberTable BuildSharedConnectionTable() {
  MemberTable t("SharedConnection", "189F9D5C-C5BB-48BA-8C7C-5309EB07157B", "223D7372-BDAA-4055-BEB0-FABE706B0B68");
  // The name list must match the operation's parameter count, or Bind throws logic_error while the
  // table is built.
  Bind(t, "FindExistingConnection", &SharedConnection::FindExistingConnection, {"ComNo"});
  return t;
}

}  // namespace brevlink::automation
