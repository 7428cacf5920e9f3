// The telnet layer of a COM port reached over the network (RFC 854 with the
// COM-PORT-OPTION of RFC 2217), without any I/O: bytes to send come out as
// byte vectors, received bytes go in and come out as line data, answers to
// the server's negotiation and the server's COM-port replies.
//
// Negotiation keeps one state per option and direction, so that an answer is
// never answered (no loops): we ask for BINARY both ways, SUPPRESS-GO-AHEAD
// both ways and COM-PORT-OPTION on our side, and refuse everything else.
// Received input may be cut anywhere, inside an IAC pair or a
// subnegotiation too; the codec carries its state over to the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace brevlink {

namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server replies with the
// code plus 100.
inline constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                         kPurgeData = 12;
inline constexpr uint8_t kServerReply = 100;
inline constexpr uint8_t kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11, kControlRtsOff = 12;
inline constexpr uint8_t kPurgeReceiveBuffer = 1;
}  // namespace telnet

// A COM-PORT-OPTION subnegotiation from the server, unescaped.
struct ComPortReply {
  uint8_t code = 0;  // as received: 101 for a SET-BAUDRATE reply
  std::vector<uint8_t> value;
};

class TelnetCodec {
 public:
  enum class State : uint8_t { No, WantYes, Yes };

  // The requests that open the session (one buffer, to go out in one write).
  std::vector<uint8_t> Start();

  // Takes received bytes: line data is appended to `data`, answers the
  // server is owed to `answer`, and COM-port replies are queued (Replies()).
  void Receive(std::span<const uint8_t> in, std::vector<uint8_t>& data, std::vector<uint8_t>& answer);

  // Line data with every 0xFF doubled, appended to `out`.
  static void Escape(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  // IAC SB COM-PORT-OPTION code value IAC SE, the value escaped.
  static void ComPortCommand(uint8_t code, std::span<const uint8_t> value, std::vector<uint8_t>& out);

  // Whether the server does (him) or lets us do (us) an option.
  State Him(uint8_t option) const { return him_[option]; }
  State Us(uint8_t option) const { return us_[option]; }
  // True once every request of Start() has been answered, yes or no.
  bool Settled() const;

  // Grows with the input of one Receive at most when taken after each.
  std::deque<ComPortReply>& Replies() { return replies_; }

  // A subnegotiation longer than this is dropped whole: no reply of the
  // COM-port option comes near it.
  static constexpr size_t kMaxSubnegotiation = 64;

 private:
  enum class Parse : uint8_t { Data, Iac, Verb, Sb, SbIac };

  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answer);
  void EndSubnegotiation();

  Parse parse_ = Parse::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sb_;
  bool sb_overflow_ = false;
  State us_[256] = {};
  State him_[256] = {};
  std::deque<ComPortReply> replies_;
};

}  // namespace brevlink
