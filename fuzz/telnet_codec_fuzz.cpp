// The telnet/RFC 2217 codec's receive side on any byte stream, cut anywhere.
//
// Input: byte 0 chooses how the stream is cut into reads, the rest is what
// the server sent.
//
// What must hold, whatever the bytes:
// - the same stream cut into other reads gives the same line data, the same
//   answers and the same COM-port replies;
// - there are no more data bytes than bytes came in, every answer is one
//   IAC DO/DONT/WILL/WONT triple, and no reply value is longer than the cap;
// - line data escaped and received again is that data, with nothing else;
// - whatever state the stream left, the codec and a fresh peer of the same
//   rules stop answering each other within a few rounds (no loops).
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "serial/telnet_codec.h"

namespace {

using brevlink::ComPortReply;
using brevlink::TelnetCodec;
namespace telnet = brevlink::telnet;
using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes data, answer;
  std::vector<std::pair<uint8_t, Bytes>> replies;
  bool operator==(const Decoded&) const = default;
};

void Take(TelnetCodec& codec, Decoded& d) {
  for (const ComPortReply& r : codec.Replies()) d.replies.emplace_back(r.code, r.value);
  codec.Replies().clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint8_t cut = input[0];
  const std::span<const uint8_t> wire(input + 1, size - 1);

  TelnetCodec whole;
  Decoded a;
  whole.Receive(wire, a.data, a.answer);
  Take(whole, a);

  TelnetCodec pieces;
  Decoded b;
  for (size_t off = 0, i = 0; off < wire.size(); ++i) {
    const size_t n = std::min<size_t>(wire.size() - off, 1 + (cut + i * 31) % (1 + cut % 17));
    pieces.Receive(wire.subspan(off, n), b.data, b.answer);
    Take(pieces, b);  // replies taken between reads, as the control does
    off += n;
  }
  FUZZ_CHECK(a == b);

  FUZZ_CHECK(a.data.size() <= wire.size());
  FUZZ_CHECK(a.answer.size() % 3 == 0);
  for (size_t i = 0; i < a.answer.size(); i += 3) {
    FUZZ_CHECK(a.answer[i] == telnet::kIac);
    FUZZ_CHECK(a.answer[i + 1] >= telnet::kWill && a.answer[i + 1] <= telnet::kDont);
  }
  for (const auto& r : a.replies) FUZZ_CHECK(r.second.size() + 1 <= TelnetCodec::kMaxSubnegotiation);

  Bytes escaped;
  TelnetCodec::Escape(a.data, escaped);
  TelnetCodec fresh;
  Decoded c;
  fresh.Receive(escaped, c.data, c.answer);
  Take(fresh, c);
  FUZZ_CHECK(c.data == a.data);
  FUZZ_CHECK(c.answer.empty() && c.replies.empty());

  TelnetCodec peer;
  Bytes to_peer = whole.Start();
  for (int round = 0;; ++round) {
    FUZZ_CHECK(round < 8);
    Bytes ignored, back, forth;
    peer.Receive(to_peer, ignored, back);
    if (round == 0) {
      const Bytes asks = peer.Start();
      back.insert(back.end(), asks.begin(), asks.end());
    }
    whole.Receive(back, ignored, forth);
    if (back.empty() && forth.empty()) break;
    to_peer = std::move(forth);
  }
  return 0;
}
