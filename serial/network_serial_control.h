// The serial control for a port on another machine, behind a serial-to-
// network server such as ser2net: the port number maps (serial/port_map.h)
// to "rfc2217://HOST:PORT" or "socket://HOST:PORT" (serial/network_address.h).
//
// RFC 2217: BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION are
// negotiated on open; the settings text goes to the server as SET-BAUDRATE,
// -DATASIZE, -PARITY and -STOPSIZE, and each confirmation must carry the
// value asked for (a refusal, another value or no answer within the reply
// time-out is 8020, as a driver refusing the settings is); DTREnable is
// SET-CONTROL DTR on/off; the input flush also purges the server's receive
// buffer. 0xFF in line data is doubled both ways. Raw TCP: bytes as they
// are, settings and DTR stay the server's.
//
// Errors, the numbers a local port gives: a malformed name, a name that does
// not resolve, a refused or timed-out connection, and a server that closes
// at once for any other reason are 8002 (no such port); a server that says
// its port is in use is 8005. A connection lost while open (the server
// stopped, a reset, keep-alive probes unanswered) is 8015 for the failing
// call and every transfer after it, at once, and PortOpen reads False.
// The message of each failure says which.
//
// Waits block in poll() and time out on the platform's monotonic clock.
// Threads: a control is used on one thread; it takes no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "serial/line_settings.h"
#include "serial/network_address.h"
#include "serial/network_options.h"
#include "serial/serial_control.h"
#include "serial/telnet_codec.h"

namespace brevlink {

class NetworkSerialControl : public SerialControl {
 public:
  // The initial state of a local port: CommPort 0, "9600,n,8,1", DTR on.
  NetworkSerialControl() = default;
  // Closes the connection without draining or storing anything.
  ~NetworkSerialControl() override;
  NetworkSerialControl(const NetworkSerialControl&) = delete;
  NetworkSerialControl& operator=(const NetworkSerialControl&) = delete;

  int16_t CommPort() const override { return port_; }
  void CommPort(int16_t port) override;
  std::string Settings() const override { return settings_; }
  // While an RFC 2217 port is open, the server must confirm the new text.
  void Settings(const std::string& text) override;
  bool PortOpen() const override { return fd_ >= 0; }
  void PortOpen(bool open) override;
  void InputMode(int32_t mode) override;
  int16_t InputLen() const override { return input_len_; }
  void InputLen(int16_t n) override;
  TB Input() override;
  // One send() for the whole array (with a pending purge in front): a frame
  // leaves as one segment.
  void Output(const TB& bytes) override;
  int16_t InBufferCount() override;
  // The bytes the socket has not yet put on the network (SIOCOUTQNSD): sent
  // means gone from this machine, as it means gone from the UART locally.
  int16_t OutBufferCount() override;
  bool DTREnable() const override { return dtr_; }
  void DTREnable(bool on) override;
  // Sent to a telnet server as it is; a raw socket has no lines to drive.
  void RTSEnable(bool on) override;
  bool WaitInput(int32_t count, int64_t ms) override;
  bool WaitOutputDrained(int64_t ms) override;
  void PurgeInput() override;

 private:
  bool Telnet() const { return kind_ == NetworkAddress::Kind::Rfc2217; }
  int Fd() const;
  void Connect(const NetworkAddress& address);
  void Handshake(const LineSettings& line);
  void ApplySettings(const LineSettings& line);
  void SendDtr();
  // Sends answers owed to the server, then `bytes`, all in one send() when
  // the socket has room; waits for room in poll(), reading meanwhile.
  void Send(const std::vector<uint8_t>& bytes);
  // Takes in whatever the socket holds; false when it was the end of the
  // connection (the reason in `why`).
  bool Receive(std::string& why);
  // Whether the last look found the socket empty less than kFreshUs ago:
  // looking again so soon finds at most what arrived meanwhile, which the
  // next wait or count takes in.
  bool Fresh() const;
  // Makes the kernel acknowledge what came in now and each segment taken
  // from here on, until the next send (which it answers with its own
  // acknowledgement again): once per send at most.
  void AckNow();
  // Receive(), and the end of the connection handled: the open fails, or the
  // connection is lost.
  void Pull();
  // Blocks until `done` or `ms` have passed; true when done.
  template <typename Done>
  bool WaitFor(int64_t ms, Done done);
  [[noreturn]] void Ended(const std::string& why);
  [[noreturn]] void Lose(const std::string& why);
  // Closes the socket; `linger` first lets what was sent reach the server.
  void Release(bool linger);

  int fd_ = -1;
  bool lost_ = false;
  bool opening_ = false;
  bool purge_pending_ = false;
  int16_t port_ = 0;
  std::string settings_ = "9600,n,8,1";
  int32_t rate_ = 9600;
  int16_t input_len_ = 0;
  bool dtr_ = true;
  NetworkAddress::Kind kind_ = NetworkAddress::Kind::Rfc2217;
  std::string where_;  // "host:port" for messages
  NetworkOptions options_;
  TelnetCodec codec_;
  std::vector<uint8_t> rx_;
  bool waiting_ = false;  // inside WaitInput
  bool ack_now_ = false;  // AckNow() since the last send
  static constexpr int64_t kNever = INT64_MIN;
  static constexpr int64_t kFreshUs = 100;
  int64_t emptied_us_ = kNever;                      // when a look last found the socket empty
  std::vector<uint8_t> owed_;                        // negotiation answers not yet sent
  std::map<uint8_t, std::vector<uint8_t>> replies_;  // COM-port replies by code, the latest
};

}  // namespace brevlink
