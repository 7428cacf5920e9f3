// A protocol object whose link is a MemoryDeviceLink, on a fake clock, with a
// recording host and a progress sink that can look at the object while the
// transfer runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "protocol/install_port.h"
#include "protocol/protocole.h"
#include "shell/object_registry.h"
#include "shell/platform.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/memory_device_link.h"
#include "tests/support/recording_host.h"

namespace brevlink::test {

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    progress.clear();
    on_progress = nullptr;
    host.reports.clear();
    p = Protocole::Create();
    link = InstallPort<MemoryDeviceLink>(p);
    host.answer = [](int32_t n) { return n ^ 0x100; };  // visibly the host's answer
    p->Upgrade(host.host());
    sink->Method("Show", [this](Args a) {
      progress.push_back(a[0]);
      if (on_progress) on_progress();
      return Variant(int32_t{0});
    });
    p->ProgressEnter(sink, "Show");
  }
  void TearDown() override { p->Destroy(); }

  // Progress values as numbers, and whether each was handed as an integer.
  std::vector<double> ProgressValues() const {
    std::vector<double> r;
    for (const Variant& v : progress) r.push_back(v.ToDouble());
    return r;
  }

  ScopedRegistration control_{kSerialControlName, [] { return std::make_shared<FakeSerialControl>(); }};
  ScopedPlatform clock_{std::make_shared<FakePlatform>()};
  std::shared_ptr<Protocole> p;
  std::shared_ptr<MemoryDeviceLink> link;
  RecordingHost host;
  std::shared_ptr<HostObject> sink = HostObject::Make();
  std::vector<Variant> progress;
  std::function<void()> on_progress;
};

inline TB Pattern(size_t n, uint8_t seed = 1) {
  TB tb = TB::Zeros(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    tb[static_cast<int64_t>(i)] = static_cast<uint8_t>(x >> 16);
  }
  return tb;
}

}  // namespace brevlink::test
