// Fixture: a protocol object on a CapturePort, a recording packet library, a
// recording host and a fake clock (waits and retry pauses pass instantly).
#pragma once

#include <gtest/gtest.h>

#include "protocol/install_port.h"
#include "protocol/protocole.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "tests/support/capture_port.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_packet_library.h"

namespace brevlink::test {

class CaptureLinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePlatform> clock_ = std::make_shared<FakePlatform>();
  ScopedPlatform platform_{clock_};
  std::shared_ptr<RecordingPacketLibrary> packets_ = std::make_shared<RecordingPacketLibrary>();
  ScopedPacketLibrary scoped_packets_{packets_};
  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<FakeSerialControl>(); }};
  std::shared_ptr<Protocole> p_ = Protocole::Create();
  std::shared_ptr<CapturePort> port_ = InstallPort<CapturePort>(p_);
  RecordingHost host_;

  void SetUp() override {
    p_->Upgrade(host_.host());
    packets_->calls.clear();
  }
};

}  // namespace brevlink::test
