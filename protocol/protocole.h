// Protocole: one link to one device. It owns the status decoder (mAE), the
// serial link (Com), the bulk-transfer engine (Extend) and the command encoder
// (Internal); holds addressing, time-outs, attempt limits and the CRC setting;
// and funnels every failure to the host object (Upgrade) through SetError.
//
// Errors: every operation returns a 32-bit status, 0 for success; any other
// value is what SetError returned for the failure (so a host that answers 0
// turns a failure into success). Unexpected failures inside an operation
// carry a run-time number (6 overflow, 9 array without bounds, 13 type
// mismatch, 91 object not set, 8000-8063 serial) to the operation's trap.
//
// Threads: an object is used on the thread that created it; it takes no locks.
// Waits block that thread (in poll on the port, or sleeping) and run the
// thread's event pump, if the host installed one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pending_answer_state.h"
#include "protocol/progress_record.h"
#include "shell/dispatch.h"
#include "shell/helpers.h"

namespace brevlink {

class AutoErrors;
class ComPort;
class ExtendProtocole;
class InternalProtocole;

class Protocole : public Dispatch {
 public:
  // Creation: ProtocoleCRC = -24560, then mAE, Com, Extend, Internal, each told
  // its owner, then InitToDefault.
  static std::shared_ptr<Protocole> Create();
  // Releasing the last reference runs Destroy.
  ~Protocole() override;

  // ---- Public fields, in interface order; no operation checks them.
  std::shared_ptr<AutoErrors> mAE;
  std::shared_ptr<ComPort> Com;
  std::shared_ptr<ExtendProtocole> Extend;
  std::shared_ptr<InternalProtocole> Internal;
  uint8_t GroupUART = 0;
  int16_t NbEquipement = 0;  // kept for the host only
  uint8_t VirtualLoc = 0;
  int32_t VirtualAdr = 0;
  uint8_t Equipement = 0;
  Variant LastReadFull;  // a byte array: the last read or information answer as received
  int32_t ReadAutoErrorTimeOut = 500;
  int32_t ReadSeqTimeOut = 5000;
  int32_t WriteTimeOut = 5000;
  int32_t ReadBaseTimeOut = 400;
  int32_t ReadCharTimeOut = 50;
  int32_t FullCopyTimeOut = 15000;
  // An acknowledgement that is complete before its frame could have reached
  // the device and been answered at the port's rate is another frame's (a
  // repeat on the line, a late one) and is held back, never credited to the
  // frame while another follows. A link on which no other follows (it does
  // not pace bytes at its rate: an unpaced simulator, a test double) is
  // exempt from then on; false exempts every link.
  bool AnswerTimingChecked = true;
  // A read answer must carry this object's Equipement in its device-number
  // byte (byte 1); one for another number is another device's and is passed
  // over. Off for devices that do not fill that byte.
  bool AnswerDeviceChecked = true;

  // ---- Configuration and the error funnel.
  // Restores the six time-outs, both attempt limits and LateAnswerAllowed.
  void InitToDefault();
  // No host: returns aErrNo. Otherwise Upgrade.Error.SetError(this, aErrNo,
  // aDescr) converted to 32 bits. A failure of the host's call is not caught.
  int32_t SetError(int32_t aErrNo, const std::string& aDescr = "");
  // Com.Destroy, then releases mAE, Com, Extend, Internal, the progress stack
  // and the host object. May be called more than once.
  void Destroy();

  void Upgrade(ObjectRef host) { upgrade_ = std::move(host); }
  const ObjectRef& Upgrade() const { return upgrade_; }
  // Every assignment hands the value to the packet library's SetCRC.
  void ProtocoleCRC(int32_t value);
  int32_t ProtocoleCRC() const { return crc_; }
  void MAX_WRITE_ERROR(int16_t v) { max_write_error_ = v; }
  void MAX_READ_ERROR(int16_t v) { max_read_error_ = v; }
  int16_t MAX_WRITE_ERROR() const { return max_write_error_; }
  int16_t MAX_READ_ERROR() const { return max_read_error_; }
  std::shared_ptr<AutoErrors> AE() const { return mAE; }
  void LateAnswerAllowed(bool v) { late_answer_allowed_ = v; }
  bool LateAnswerAllowed() const { return late_answer_allowed_; }

  // ---- Progress reporting.
  int32_t ProgressEnter(ObjectRef aProgressObject, std::string aProgressMethode);
  int32_t ProgressLeave();
  int32_t SetProgress(Variant aValue);
  int32_t GetProgressControl(ObjectRef& aProgressObject, std::string& aProgressMethode);

  // ---- Pending answers and late checking.
  // Only while LateAnswerAllowed: stores the value, then checks what is pending.
  void WriteLateCheck(bool v);
  bool WriteLateCheck() const { return write_late_check_; }
  // `NextSendTB` null (or empty) counts as not supplied.
  int32_t CheckWritePendingAnswer(const TB* NextSendTB = nullptr);
  void ReadLateCheck(bool v);
  bool ReadLateCheck() const { return read_late_check_; }
  int32_t CheckReadPendingAnswer(TB& tb, const TB* NextSendTB = nullptr);

  // ---- Device commands.
  int32_t Copy(uint8_t AEStart, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation, uint8_t LocationDest,
               int32_t AddressDest, uint8_t Step, int32_t Length, uint8_t LocationSource, int32_t AddressSource);
  int32_t Execute(uint8_t& GroupNo, uint8_t ret, uint8_t Relative, uint8_t Virtual, uint8_t Location, int32_t Address,
                  uint8_t Iterate, bool HighPriority);
  int32_t ExecuteImmediateByStack(uint8_t& GroupNo, TB& TBData);
  int32_t ExecuteImmediateByGroup(uint8_t& GroupNo, uint8_t Location, int32_t Address, bool HighPriority,
                                  uint8_t Iterate, TB& TBData);
  int32_t KillGroup(uint8_t Groupe, uint8_t validation);
  int32_t NopEndRet(uint8_t validation);
  // The bytes read as an array of variants (8-bit values); empty on failure.
  Variant ReadV(uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation, uint8_t Location,
                int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate);
  int32_t Read(TB& tb, uint8_t BitPacket16, uint8_t Sequencial, uint8_t Virtual, uint8_t validation, uint8_t Location,
               int32_t Address, uint8_t Step, uint8_t Length, uint8_t Iterate);
  int32_t ResetCPU(bool NoFlash);
  int32_t Suspend(uint8_t All, uint8_t validation, int16_t TimeValue);
  int32_t TestDirect(uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location,
                     int32_t Address, uint8_t Step, TB& TBData);
  int32_t TestIndirect(uint8_t Equal, uint8_t Greater, uint8_t Lower, uint8_t validation, uint8_t Location1,
                       int32_t Address1, uint8_t Step, int32_t Length, uint8_t Location2, int32_t Address2);
  int32_t WWrite(uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation, uint8_t Location,
                 int32_t Address, uint8_t Step, TB& TBData);
  int32_t ReadAutoError();
  int32_t GetInfo(TB& tb, uint8_t InfoNo);

  // ---- Component-internal operations (private in the published interface;
  // reachable for the owned objects and for tests).
  uint8_t CheckAnswerFrame(TB& tb, bool SecondPass);
  uint8_t ReadAnswerRest(TB& tb, bool SecondPass);
  int32_t SendWriteFrame(TB& Frame);
  // For a frame whose own acknowledgement the caller needs (an execution's
  // group, the status request's report): an acknowledgement still pending is
  // settled first, and its failure is the status with nothing sent; then the
  // frame goes out and its acknowledgement is awaited at once, whatever late
  // checking says.
  int32_t SendWriteFrameAwaited(TB& Frame);
  // Frames whose effect is not idempotent (the executions, KillGroup,
  // Suspend, ResetCPU): never sent twice unless the device's answer shows it
  // did not take the frame.
  static bool OnceOnly(uint8_t control);
  int32_t SendReadFrame(TB& tb, TB& Frame);
  int32_t SendCopyFrame(TB& Frame);
  int32_t SendInfoFrame(TB& tb, TB& Frame, bool WaitAnswer);
  // Checks what is pending of the kinds named now and keeps the outcomes for
  // the next check of each kind, which hands them over.
  void SettlePendingAnswers(bool writes = true, bool reads = true);
  // Checks every answer of the kinds named that is still owed (pending, or
  // settled and not yet handed over) and hands back the outcomes, leaving
  // nothing owed: for a front end or a copy that is done with the line.
  DrainedAnswers DrainPendingAnswers(bool writes = true, bool reads = true);
  // Translates a virtual location and address through the device's table.
  // Reports its own failures (the pair then stays as it was) and returns the
  // status; nothing it meets is raised past it.
  int32_t ResolveVirtualAddress(uint8_t& Location, int32_t& Address);
  // The same for the commands: a failure is raised (9 when the table gave no
  // entry), so that the command stops before its frame goes anywhere.
  void TranslateVirtualAddress(uint8_t& Location, int32_t& Address);
  // WWrite to a location and address already translated: the frame carries
  // the Virtual flag as given, and no table is read. For the chunks of a
  // block, which follow on from the one translation of its start.
  int32_t WWriteTranslated(uint8_t BitPacked16, uint8_t ClearBefore, uint8_t Virtual, uint8_t validation,
                           uint8_t Location, int32_t Address, uint8_t Step, TB& TBData);

  // ---- Component-internal state.
  std::vector<tProgress> ProgressStack;
  TB LastAnswer;  // unallocated until the first accepted acknowledgement
  bool WritePending = false;
  TB PendingWriteFrame;
  TimeStamp PendingWriteTime = 0;
  bool ReadPending = false;
  TB PendingReadFrame;
  TimeStamp PendingReadTime = 0;
  // The rest of what the engine keeps about its answers (the outcomes of the
  // last checks, the counts a block copy watches), to read.
  const PendingAnswerState& AnswerState() const { return answers_; }
  // The next read counts as failed until its check says otherwise (a read
  // that ends before its frame goes out leaves no answer to use).
  void AssumeReadFailed() { answers_.AssumeReadFailed(); }

 protected:
  Protocole();
  // The owned objects, failing with 91 once Destroy has released them.
  AutoErrors& AEObj() const;
  ComPort& ComObj() const;

 private:
  ObjectRef upgrade_;
  int32_t crc_ = 0;
  int16_t max_write_error_ = 3;
  int16_t max_read_error_ = 3;
  bool late_answer_allowed_ = false;
  PendingAnswerState answers_;
  // Notes that `frame` is handed to the port now; returns when it can start
  // on the line at the earliest.
  PendingAnswerState::Departure NoteDeparture(const TB& frame);
  // The check's own parts (pending_answers.cpp).
  int32_t AwaitAcknowledgement(int64_t limit, TB& answer, bool& decoded);
  int64_t EarliestAckMs() const;
  enum class Took { No, Yes, Unknown };
  Took AskWhetherTaken(int32_t err, const TB& answer);
  void LetLineFallQuiet();
  bool OurDevice(uint8_t device_number) const;
  bool write_late_check_ = false;
  bool read_late_check_ = false;
};

}  // namespace brevlink
