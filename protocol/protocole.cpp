/*
 * Builds a link with its four owned objects, passes error numbers to the host and takes it all
 * apart again. After Destroy, AEObj and ComObj raise, and SetError returns its number unreported
 * because the host reference is gone too.
 */
#include "protocol/protocole.h"

#include "autoerrors/auto_errors.h"
#include "internal/internal_protocole.h"
#include "protocol/crc16.h"
#include "protocol/packet_library.h"
#include "serial/com_port.h"
#include "shell/globals.h"
#include "transfer/extend_protocole.h"

namespace brevlink {

Protocole::Protocole() { EnsureStarted(); }

std::shared_ptr<Protocole> Protocole::Create() {
  // The constructor is protected, out of make_shared's reach; SetOwner needs this shared_ptr, so
  // the wiring cannot happen in the constructor.
  std::shared_ptr<Protocole> p(new Protocole());
  p->ProtocoleCRC(kDefaultCrcSetting);
  p->mAE = std::make_shared<AutoErrors>();
  p->mAE->SetOwner(p);
  p->Com = ComPort::Create();
  p->Com->SetOwner(p);
  p->Extend = std::make_shared<ExtendProtocole>();
  p->Extend->SetOwner(p);
  p->Internal = std::make_shared<InternalProtocole>();
  p->Internal->SetOwner(p);
  p->InitToDefault();
  return p;
}

Protocole::~Protocole() { Destroy(); }

void Protocole::InitToDefault() {
  ReadAutoErrorTimeOut = 500;
  ReadSeqTimeOut = 5000;
  WriteTimeOut = 5000;
  // With these two, a plain read expecting 20 bytes in all may take 400 + 20 * 50 = 1400 ms.
  ReadBaseTimeOut = 400;
  ReadCharTimeOut = 50;
  FullCopyTimeOut = 15000;
  max_write_error_ = 3;
  max_read_error_ = 3;
  late_answer_allowed_ = false;
}

int32_t Protocole::SetError(int32_t aErrNo, const std::string& aDescr) {
  if (!upgrade_) return aErrNo;
  return ReportToHost(upgrade_, shared_from_this(), aErrNo, aDescr);
}

void Protocole::Destroy() {
  // Null on a repeated call, such as the destructor's after an explicit Destroy.
  if (Com) Com->Destroy();
  mAE.reset();
  Com.reset();
  Extend.reset();
  Internal.reset();
  ProgressStack.clear();
  upgrade_.reset();
}

void Protocole::ProtocoleCRC(int32_t value) {
  crc_ = value;
  Packets().SetCRC(value);
}

AutoErrors& Protocole::AEObj() const {
  if (!mAE) Raise(kErrObjectNotSet);
  return *mAE;
}

ComPort& Protocole::ComObj() const {
  if (!Com) Raise(kErrObjectNotSet);
  return *Com;
}

}  // namespace brevlink
