/*
 * Runs a protocol object against a simulated device on a pseudo-terminal. The SimLink constructor
 * works outwards from the device: start the simulator, map a fresh port number to its path through
 * the environment, then create the protocol object and, if asked, open the port. The frame
 * builders and the vector loader stand apart from it and serve tests that need raw frames.
 */
#include "tests/support/sim_link.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "protocol/packet_library.h"
#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/globals.h"

namespace brevlink::test {

namespace {
// Each link takes the next number, so links living side by side in one process do not share a
// BREVLINK_COM variable.
std::atomic<int> next_port{11};

ZrpPacketLibrary& Library() {
  thread_local ZrpPacketLibrary lib;
  // Set again on every use, so each request for the library starts from the default CRC setting.
  lib.SetCRC(kDefaultCrcSetting);
  return lib;
}
}  // namespace

sim::Bytes BuildFrame(uint8_t control, uint8_t location, int32_t address, uint8_t step, uint8_t length,
                      const sim::Bytes& data, uint8_t equipement) {
  TB internal = Library().CreateInternalPacketIntoTB(control, location, address, step, length).ToTB();
  TB d(data);
  return Library().CreatePacket(internal, d, equipement).ToTB().bytes();
}

sim::Bytes BuildCopyFrame(uint8_t control, uint8_t location1, int32_t address1, uint8_t step, int32_t length,
                          uint8_t location2, int32_t address2, uint8_t equipement) {
  TB internal =
      Library().CreateInternalPacketCopyIntoTB(control, location1, address1, step, length, location2, address2).ToTB();
  return Library().CreatePacketCopy(internal, equipement).ToTB().bytes();
}

WireVectors LoadWireVectors() {
  WireVectors v;
  std::ifstream in(BREVLINK_VECTORS);
  if (!in) return v;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string json = ss.str();
  const size_t answers = json.find("\"answers\"");
  // The search includes the closing quote, so "frame" does not match "frames". From "frame":
  // "0A1B", the two quotes after the colon enclose 0A1B.
  for (size_t k = json.find("\"frames\""); (k = json.find("\"frame\"", k + 1)) != std::string::npos;) {
    const size_t q1 = json.find('"', json.find(':', k) + 1);
    const size_t q2 = json.find('"', q1 + 1);
    (answers != std::string::npos && k > answers ? v.answers : v.frames).push_back(json.substr(q1 + 1, q2 - q1 - 1));
  }
  v.loaded = !v.frames.empty();
  return v;
}

SimLink::SimLink(SimLinkOptions options) {
  sim::SimulatorOptions so;
  so.line = options.line;
  so.line.rate = options.rate;
  so.device = options.device;
  so.device.device_number = options.device_number;
  sim_ = std::make_unique<sim::PtySimulator>(so);
  // Memory is filled before Start, so the device has its preloaded contents when it begins to run.
  for (const auto& p : options.preload) sim_->Poke(p.location, p.address, p.bytes);
  sim_->Start();

  port_ = static_cast<int16_t>(next_port++);
  env_.Set("BREVLINK_COM" + std::to_string(port_),
           options.route ? options.route(sim_->slave_path()) : sim_->slave_path());
  env_.Set("BREVLINK_SETTINGS", dir_.File("settings.ini"));
  EnsureStarted();
  protocole_ = Protocole::Create();
  protocole_->Upgrade(host_.host());
  protocole_->Equipement = options.device_number;
  if (options.open_port) {
    protocole_->Com->LetComPort(port_);
    protocole_->Com->BaudRate(
        options.port_rate != 0 ? options.port_rate : (options.rate != 0 ? static_cast<int32_t>(options.rate) : 115200));
    // Success is judged by reading the port number back; with `open_port` false the status stays
    // 0.
    open_status_ = protocole_->Com->GetComPort() == port_ ? 0 : -1;
  }
}

SimLink::~SimLink() {
  // The protocol object is shut down first, while the simulator still runs at the other end of the
  // line.
  if (protocole_) protocole_->Destroy();
  protocole_.reset();
  sim_->Stop();
}

}  // namespace brevlink::test
