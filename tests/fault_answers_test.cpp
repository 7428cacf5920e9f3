// Answers that a faulty line makes ambiguous, on the scripted link: each run
// may end in a reported failure, but a read that returns 0 must hand over
// the bytes its own request asked for, never bytes of a frame's trailer or
// of another read. The answers repeat the request's bytes 4 to 8, as the
// device's do.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "protocol/packet_library.h"
#include "tests/support/scripted_port.h"
#include "transfer/extend_protocole.h"

namespace brevlink {
namespace {

using test::ScriptedRig;

// The device's answer to `request` carrying `data`.
TB AnswerTo(const TB& request, const TB& data) {
  ZrpPacketLibrary lib;
  TB internal(request.data() + 3, 6);
  TB d = data;
  return lib.CreatePacket(internal, d, 0).ToTB();
}

TB ReadRequest(int32_t address, uint8_t length) {
  ZrpPacketLibrary lib;
  TB internal = lib.CreateInternalPacketIntoTB(0x40, 1, address, 1, length).ToTB();
  TB data{1};
  return lib.CreatePacket(internal, data, 0).ToTB();
}

TB Bytes(size_t n, uint8_t first) {
  TB d = TB::Zeros(n);
  for (size_t i = 0; i < n; ++i) d[static_cast<int64_t>(i)] = static_cast<uint8_t>(first + i);
  return d;
}

bool Reported(const ScriptedRig& rig, int32_t status) {
  const auto n = rig.host.Numbers();
  return std::find(n.begin(), n.end(), status) != n.end();
}

// Noise before a frame holding fewer data bytes than the read asked for:
// the bytes taken for the answer then hold a whole frame, and its trailer
// must not pass for data, with or without validation (then the frame is a
// 16-byte one, which the status decoder accepts as a report).
TEST(AmbiguousAnswers, AShorterFrameIsNoAnswerToARead) {
  struct Case {
    uint8_t validation;
    TB noise;
    TB frame;
  };
  const TB request = ReadRequest(0x100, 5);
  ZrpPacketLibrary lib;
  TB quiet_report{0x40, 0, 0, 0, 1, 4}, four = Bytes(4, 0xA0);  // nothing the decoder reports
  const std::vector<Case> cases = {
      {0, TB{0x04, 0x11, 0x22}, AnswerTo(request, Bytes(2, 0xA0))},
      {1, TB{0x64, 0x55}, lib.CreatePacket(quiet_report, four, 0).ToTB()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.validation ? "validated read" : "plain read");
    ScriptedRig rig;
    TB noise_then_short = c.noise;
    noise_then_short.Append(c.frame);
    rig.port->ReplyTo(1, noise_then_short);
    TB tb;
    const int32_t status = rig.proto->Read(tb, 0, 0, 0, c.validation, 1, 0x100, 1, 5, 1);
    if (status == 0) {
      ADD_FAILURE() << "a 5-byte read returned 0 with " << tb.size() << " bytes from a frame of " << c.frame.size()
                    << " bytes";
    } else {
      EXPECT_TRUE(Reported(rig, status));
    }
  }
}

// With late reading, a read the device never took (its addressee byte was
// spoilt on the way) is followed by the answer to the next read. That answer
// must not be handed over as this read's data.
TEST(AmbiguousAnswers, LateReadNeverTakesTheAnswerOfTheNextRequest) {
  ScriptedRig rig;
  Protocole& p = *rig.proto;
  p.LateAnswerAllowed(true);
  p.ReadLateCheck(true);
  const TB a = ReadRequest(0x100, 4), b = ReadRequest(0x200, 4);
  const TB da = Bytes(4, 0xA0), db = Bytes(4, 0xB0);
  // Send 1 (a) is lost; send 2 (b) is answered; a and b sent again are
  // answered in turn.
  rig.port->ReplyTo(2, AnswerTo(b, db));
  rig.port->ReplyTo(3, AnswerTo(a, da));
  rig.port->ReplyTo(4, AnswerTo(b, db));

  TB tb;
  ASSERT_EQ(p.Read(tb, 0, 0, 0, 0, 1, 0x100, 1, 4, 1), 0) << "nothing pending yet";
  const int32_t first = p.Read(tb, 0, 0, 0, 0, 1, 0x200, 1, 4, 1);
  if (first == 0) {
    EXPECT_EQ(tb, da) << "the data of the read at 0x100";
  } else {
    EXPECT_TRUE(Reported(rig, first));
  }
  TB last;
  const int32_t second = p.CheckReadPendingAnswer(last);
  if (second == 0) {
    EXPECT_EQ(last, db) << "the data of the read at 0x200";
  } else {
    EXPECT_TRUE(Reported(rig, second));
  }
}

// With late acknowledgements, a write the device never took (its addressee
// byte was spoilt on the way) is followed by the acknowledgement of the next
// write. The device counts the spoilt frame (its CRC failed, so its
// addressee byte proves nothing), and that acknowledgement says so. A copy
// that returns 0 must have every chunk in device memory.
TEST(AmbiguousAnswers, LateWriteLostOnTheLineIsNeverTakenAsWritten) {
  ScriptedRig rig;
  Protocole& p = *rig.proto;
  p.LateAnswerAllowed(true);
  std::map<int32_t, uint8_t> memory;
  bool lost_one = false;
  uint8_t errors = 0;  // counted since the last acknowledgement
  rig.port->on_send = [&](test::ScriptedPort& port, const TB& frame, int) {
    if ((frame[3] & 0xE0) != 0x80) return;
    const int32_t address = frame[5] | (frame[6] << 8);
    if (address == 0x1100 && !lost_one) {
      lost_one = true;  // never taken: counted as a CRC error, not answered
      ++errors;
      return;
    }
    const size_t n = frame[2] == 0 ? 256 : frame[2];
    for (size_t i = 0; i < n; ++i) memory[address + static_cast<int32_t>(i)] = frame[static_cast<int64_t>(9 + i)];
    port.ArriveIn(1, errors ? test::AckFrame(frame[3], {11, 0, errors, 0}) : test::AckFrame(frame[3]));
    errors = 0;
  };
  const TB data = Bytes(1024, 7);
  const int32_t status = p.Extend->CopyTBToZRPData(1, 0x1000, data, 0xFFFF, false);
  ASSERT_TRUE(lost_one);
  if (status == 0) {
    size_t missing = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      auto it = memory.find(0x1000 + static_cast<int32_t>(i));
      if (it == memory.end() || it->second != data[static_cast<int64_t>(i)]) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "the copy returned 0 without every byte on the device";
  } else {
    EXPECT_TRUE(Reported(rig, status));
  }
}

}  // namespace
}  // namespace brevlink
