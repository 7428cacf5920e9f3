/*
 * Keeps one member table per component class and picks the one for an object by its run-time type.
 * Both public functions go through TheTables, so whichever is called first builds the whole set,
 * and the pointers they give out stay valid until the program ends.
 */
#include "automation/class_tables.h"

#include "autoerrors/auto_errors.h"
#include "component/dummy.h"
#include "discovery/detect_coms.h"
#include "discovery/shared_connection.h"
#include "internal/internal_protocole.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink::automation {

namespace {

// Built once, on first use, and never changed: every thread reads them.
struct Tables {
  MemberTable dummy = BuildDummyTable();
  MemberTable protocole = BuildProtocoleTable();
  MemberTable auto_errors = BuildAutoErrorsTable();
  MemberTable com_port = BuildComPortTable();
  MemberTable extend = BuildExtendProtocoleTable();
  MemberTable internal = BuildInternalProtocoleTable();
  MemberTable detect_coms = BuildDetectComsTable();
  MemberTable shared_connection = BuildSharedConnectionTable();
  // These pointers refer to members of this same object, so a copy of Tables would still point
  // into the original. A new class needs a member above, an entry here and a test in TableFor.
  std::vector<const MemberTable*> all{&dummy,  &protocole, &auto_errors, &com_port,
                                      &extend, &internal,  &detect_coms, &shared_connection};
};

const Tables& TheTables() {
  // Initialisation of a local static is thread-safe. If a builder throws, the next call tries
  // again.
  static const Tables tables;
  return tables;
}

}  // namespace

// Gives null for a class without a table; DispatchForObject turns that into a type mismatch.
const MemberTable* TableFor(const Dispatch& object) {
  const Tables& t = TheTables();
  if (dynamic_cast<const Protocole*>(&object)) return &t.protocole;
  if (dynamic_cast<const ComPort*>(&object)) return &t.com_port;
  if (dynamic_cast<const AutoErrors*>(&object)) return &t.auto_errors;
  if (dynamic_cast<const ExtendProtocole*>(&object)) return &t.extend;
  if (dynamic_cast<const InternalProtocole*>(&object)) return &t.internal;
  if (dynamic_cast<const Dummy*>(&object)) return &t.dummy;
  if (dynamic_cast<const DetectComs*>(&object)) return &t.detect_coms;
  if (dynamic_cast<const SharedConnection*>(&object)) return &t.shared_connection;
  return nullptr;
}

const std::vector<const MemberTable*>& AllTables() { return TheTables().all; }

}  // namespace brevlink::automation
