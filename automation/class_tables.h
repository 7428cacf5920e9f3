// The builders of each class's member table (one file per group of classes).
#pragma once

#include "automation/member_table.h"

namespace brevlink::automation {

// The factory control's class identifier, registered with its ProgIDs.
inline constexpr const char* kDummyClassId = "65338A3A-369B-463D-9F16-ED18E7D486F1";

MemberTable BuildDummyTable();
MemberTable BuildProtocoleTable();
MemberTable BuildAutoErrorsTable();
MemberTable BuildComPortTable();
MemberTable BuildExtendProtocoleTable();
MemberTable BuildInternalProtocoleTable();
MemberTable BuildDetectComsTable();
MemberTable BuildSharedConnectionTable();

}  // namespace brevlink::automation
