/*
 * Logs each overridden packet call and then hands it to ZrpPacketLibrary, so a test can check
 * arguments while still getting real results. Every override keeps one order: append to `calls`,
 * let MaybeFail raise, then run the base method. A call made to fail is therefore still in the
 * log, but the base method does not run.
 */
#include "tests/support/recording_packet_library.h"

namespace brevlink::test {

// Nothing here clears `fail_call`, so later calls of that name fail too until the test changes it.
// Names are compared whole: "CreatePacket" does not also hit "CreatePacketCopy".
void RecordingPacketLibrary::MaybeFail(const char* name) const {
  if (fail_call == name) Raise(fail_number);
}

std::vector<PacketCall> RecordingPacketLibrary::CallsNamed(const std::string& name) const {
  std::vector<PacketCall> r;
  for (const auto& c : calls)
    if (c.name == name) r.push_back(c);
  return r;
}

void RecordingPacketLibrary::SetCRC(int32_t value) {
  calls.push_back({"SetCRC", {value}, {}, {}});
  MaybeFail("SetCRC");
  ZrpPacketLibrary::SetCRC(value);
}

uint8_t RecordingPacketLibrary::VerifyCRC(TB& answer) {
  calls.push_back({"VerifyCRC", {}, answer, {}});
  MaybeFail("VerifyCRC");
  return ZrpPacketLibrary::VerifyCRC(answer);
}

uint8_t RecordingPacketLibrary::CreateCommandPacket(uint8_t b7, uint8_t b6, uint8_t b5, uint8_t b4, uint8_t b3,
                                                    uint8_t b2, uint8_t b1, uint8_t b0) {
  // The log keeps the parameter order, so args[0] is b7 and args[7] is b0.
  calls.push_back({"CreateCommandPacket", {b7, b6, b5, b4, b3, b2, b1, b0}, {}, {}});
  MaybeFail("CreateCommandPacket");
  return ZrpPacketLibrary::CreateCommandPacket(b7, b6, b5, b4, b3, b2, b1, b0);
}

Variant RecordingPacketLibrary::CreateInternalPacketIntoTB(uint8_t control, uint8_t location, int32_t address,
                                                           uint8_t step, uint8_t length) {
  calls.push_back({"CreateInternalPacketIntoTB", {control, location, address, step, length}, {}, {}});
  MaybeFail("CreateInternalPacketIntoTB");
  return ZrpPacketLibrary::CreateInternalPacketIntoTB(control, location, address, step, length);
}

Variant RecordingPacketLibrary::CreateInternalPacketCopyIntoTB(uint8_t control, uint8_t location1, int32_t address1,
                                                               uint8_t step, int32_t length, uint8_t location2,
                                                               int32_t address2) {
  // The length is args[4]; location2 and address2 follow as args[5] and args[6].
  calls.push_back(
      {"CreateInternalPacketCopyIntoTB", {control, location1, address1, step, length, location2, address2}, {}, {}});
  MaybeFail("CreateInternalPacketCopyIntoTB");
  return ZrpPacketLibrary::CreateInternalPacketCopyIntoTB(control, location1, address1, step, length, location2,
                                                          address2);
}

Variant RecordingPacketLibrary::CreatePacket(TB& internal, TB& data, int16_t equipement) {
  // tb1 takes `internal` and tb2 takes `data`; CreatePacketCopy has no data and leaves tb2 at its
  // default.
  calls.push_back({"CreatePacket", {equipement}, internal, data});
  MaybeFail("CreatePacket");
  return ZrpPacketLibrary::CreatePacket(internal, data, equipement);
}

Variant RecordingPacketLibrary::CreatePacketCopy(TB& internal, int16_t equipement) {
  calls.push_back({"CreatePacketCopy", {equipement}, internal, {}});
  MaybeFail("CreatePacketCopy");
  return ZrpPacketLibrary::CreatePacketCopy(internal, equipement);
}

}  // namespace brevlink::test
