// The telnet/RFC 2217 codec on byte tables, and the network device names.
#include <gtest/gtest.h>

#include "serial/network_address.h"
#include "serial/telnet_codec.h"
#include "tests/support/error_of.h"

namespace brevlink {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// Collects the results of one Feed() call: line bytes, the negotiation bytes the codec wants sent
// back, and the COM-port replies.
struct Decoded {
  Bytes data, answer;
  std::vector<ComPortReply> replies;
};

// Feeds `in` cut into pieces of `piece` bytes (0: whole).
Decoded Feed(TelnetCodec& codec, const Bytes& in, size_t piece = 0) {
  Decoded d;
  const size_t step = piece == 0 ? std::max<size_t>(in.size(), 1) : piece;
  for (size_t off = 0; off < in.size(); off += step) {
    // The last piece may be shorter: 26 bytes in pieces of 8 go in as 8, 8, 8 and 2.
    const size_t n = std::min(step, in.size() - off);
    codec.Receive(std::span<const uint8_t>(in.data() + off, n), d.data, d.answer);
  }
  // Data and answers are appended to the caller's vectors on each Receive(), but replies gather
  // inside the codec. They are copied out and cleared here, so a second Feed() on the same codec
  // reports only its own.
  for (auto& r : codec.Replies()) d.replies.push_back(r);
  codec.Replies().clear();
  return d;
}

TEST(TelnetCodec, EscapingDoublesEveryIacAndReceptionUndoesItWhereverTheInputIsCut) {
  // Runs of plain bytes of several lengths between and after the IACs.
  const Bytes line{0x00, 0xFF, 0x41, 0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 0xFF, 8, 9, 10};
  // The 20 line bytes hold six 0xFF, so the escaped form has 26.
  Bytes wire;
  TelnetCodec::Escape(line, wire);
  EXPECT_EQ(wire, (Bytes{0x00, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0xFF,
                         0xFF, 1,    2,    3,    4,    5,    6,    7,    0xFF, 0xFF, 8,    9,    10}));
  // With pieces of one byte each doubled IAC is split across two Receive() calls, so the codec
  // must remember a pending IAC between calls or it would lose or misread the second half.
  for (size_t piece : {0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE(piece);
    TelnetCodec codec;
    const Decoded d = Feed(codec, wire, piece);
    EXPECT_EQ(d.data, line);
    EXPECT_TRUE(d.answer.empty());
  }
}

TEST(TelnetCodec, ComPortCommandsAreFramedWithTheirValueEscaped) {
  Bytes out;
  // The rate travels as four bytes, high byte first: 0x0001C200 is 115200.
  TelnetCodec::ComPortCommand(kSetBaudRate, Bytes{0x00, 0x01, 0xC2, 0x00}, out);
  EXPECT_EQ(out, (Bytes{kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
  out.clear();
  // Only the 0xFF in the value is doubled. The IAC that opens the frame and the one before SE stay
  // single, otherwise the receiver could not find the end.
  TelnetCodec::ComPortCommand(kSetBaudRate, Bytes{0x00, 0x00, 0x00, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{kIac, kSb, 44, 1, 0x00, 0x00, 0x00, 0xFF, 0xFF, kIac, kSe}));
}

TEST(TelnetCodec, SubnegotiationsComeOutWholeWhereverTheyAreCut) {
  // Data, a rate confirmation of 0x000000FF (escaped), more data, a modem
  // state notification.
  const Bytes wire{'a', kIac, kSb, 44, 101, 0, 0, 0, 0xFF, 0xFF, kIac, kSe, 'b', kIac, kSb, 44, 107, 0x30, kIac, kSe};
  // Each cut position is tried, from whole input (0) through single bytes up to the full 20, so a
  // split falls inside the header, the escaped 0xFF and the closing IAC SE in turn.
  for (size_t piece = 0; piece <= wire.size(); ++piece) {
    SCOPED_TRACE(piece);
    TelnetCodec codec;
    const Decoded d = Feed(codec, wire, piece);
    EXPECT_EQ(d.data, (Bytes{'a', 'b'}));
    ASSERT_EQ(d.replies.size(), 2u);
    // A server's reply carries the command's code plus 100, so 101 confirms command 1, the baud
    // rate. The value arrives already unescaped, four bytes rather than five.
    EXPECT_EQ(d.replies[0].code, 101);
    EXPECT_EQ(d.replies[0].value, (Bytes{0, 0, 0, 0xFF}));
    EXPECT_EQ(d.replies[1].code, 107);
    EXPECT_EQ(d.replies[1].value, Bytes{0x30});
  }
}

TEST(TelnetCodec, BrokenOrOverlongSubnegotiationsAreDroppedAndTheRestStillParses) {
  struct Case {
    const char* name;
    Bytes wire;
    Bytes data;
    Bytes answer;
    size_t replies;
  } cases[] = {
      // A command cuts the subnegotiation short: it is taken, the rest dropped.
      {"cut by a command", {kIac, kSb, 44, 101, 1, kIac, kWill, 1, 'x'}, {'x'}, {kIac, kDont, 1}, 0},
      {"too long",
       [] {
         Bytes b{kIac, kSb, 44, 101};
         // Growing from the current size puts kMaxSubnegotiation + 10 filler bytes after the four
         // header bytes, so the body is over the limit whether or not the limit counts the option
         // and command bytes.
         b.resize(b.size() + TelnetCodec::kMaxSubnegotiation + 10, 7);
         b.insert(b.end(), {kIac, kSe, 'y'});
         return b;
       }(),
       {'y'},
       {},
       0},
      {"another option's", {kIac, kSb, 24, 1, kIac, kSe, 'z'}, {'z'}, {}, 0},
      {"stray commands", {'a', kIac, 241, 'b', kIac, kSe, kIac, 249, 'c'}, {'a', 'b', 'c'}, {}, 0},
  };
  // Each case ends in a plain byte that must arrive as data, which proves the codec left the
  // subnegotiation or command state. None of the dropped content may leak into the data or appear
  // as a reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec;
    const Decoded d = Feed(codec, c.wire);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.answer, c.answer);
    EXPECT_EQ(d.replies.size(), c.replies);
  }
}

TEST(TelnetCodec, NegotiationAsksOnceAnswersRequestsAndNeverAnswersAnAnswer) {
  TelnetCodec codec;
  // Options 0 and 3 are requested in both directions, 44 only for our side, which makes five
  // requests that Settled() waits for.
  EXPECT_EQ(codec.Start(), (Bytes{kIac, kWill, 0, kIac, kWill, 3, kIac, kWill, 44, kIac, kDo, 0, kIac, kDo, 3}));
  EXPECT_TRUE(codec.Start().empty()) << "asked already";
  EXPECT_FALSE(codec.Settled());

  // All steps run on one codec, so their order matters: each starts from the option states the
  // previous one left. In the first, WILL 3 and DO 3 answer our own requests and get no reply,
  // WILL 1 is new and is refused, and DONT 1 concerns an option that is already off.
  struct Step {
    const char* name;
    Bytes in;
    Bytes answer;
  } steps[] = {
      // What ser2net sends first: its own requests, then answers to ours.
      {"server's requests", {kIac, kWill, 3, kIac, kDo, 3, kIac, kWill, 1, kIac, kDont, 1}, {kIac, kDont, 1}},
      {"answers to ours", {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 44}, {}},
      {"repeated", {kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 44, kIac, kWont, 1, kIac, kDont, 1}, {}},
      {"unknown options", {kIac, kDo, 99, kIac, kWill, 98}, {kIac, kWont, 99, kIac, kDont, 98}},
      {"the server stops binary", {kIac, kWont, 0, kIac, kWont, 0}, {kIac, kDont, 0}},
      {"the server asks again", {kIac, kWill, 0}, {kIac, kDo, 0}},
  };
  // Only a change of state or a refused request draws an answer. Of the two WONT 0, the first
  // turns the option off and is acknowledged with DONT 0, while the second finds it off and gets
  // silence; this is what keeps two peers from answering each other forever.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(Feed(codec, s.in).answer, s.answer);
  }
  EXPECT_TRUE(codec.Settled());
  EXPECT_EQ(codec.Us(44), TelnetCodec::State::Yes);
  EXPECT_EQ(codec.Him(0), TelnetCodec::State::Yes);
  EXPECT_EQ(codec.Him(1), TelnetCodec::State::No);
}

TEST(TelnetCodec, ARefusalOfOurRequestIsTakenWithoutAnswer) {
  TelnetCodec codec;
  (void)codec.Start();
  // One refusal for each of the five requests made by Start(). Settled() therefore means that all
  // were answered, not that they were agreed to.
  const Decoded d = Feed(codec, {kIac, kDont, 44, kIac, kWont, 0, kIac, kDont, 0, kIac, kWont, 3, kIac, kDont, 3});
  EXPECT_TRUE(d.answer.empty());
  EXPECT_TRUE(codec.Settled());
  EXPECT_EQ(codec.Us(44), TelnetCodec::State::No);
  EXPECT_EQ(codec.Him(0), TelnetCodec::State::No);
}

TEST(NetworkAddress, NamesParseIntoKindHostAndPort) {
  struct Case {
    const char* name;
    NetworkAddress::Kind kind;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"rfc2217://bench-3:4001", NetworkAddress::Kind::Rfc2217, "bench-3", 4001},
      {"socket://192.168.1.20:1", NetworkAddress::Kind::Raw, "192.168.1.20", 1},
      {"rfc2217://[::1]:65535", NetworkAddress::Kind::Rfc2217, "::1", 65535},
      {"socket://[fe80::1:2]:4001/", NetworkAddress::Kind::Raw, "fe80::1:2", 4001},
      {"rfc2217://ts.example.com:2001", NetworkAddress::Kind::Rfc2217, "ts.example.com", 2001},
  };
  // The brackets around an IPv6 address are not part of the host, and one trailing slash is
  // tolerated. Ports 1 and 65535 are the ends of the accepted range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(NetworkAddress::IsNetworkName(c.name));
    const NetworkAddress a = NetworkAddress::Parse(c.name);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
  }
  // Port 0 and 65536 lie just outside the range, and the port must be digits only. An IPv6 address
  // without brackets is refused because its colons hide where the port begins, and brackets around
  // a plain host name are refused too.
  for (const char* bad :
       {"rfc2217://host", "rfc2217://host:", "rfc2217://:4001", "rfc2217://host:0", "rfc2217://host:65536",
        "rfc2217://host:+40", "rfc2217://host:40a", "rfc2217://::1:4001", "rfc2217://[::1]4001", "rfc2217://[::1",
        "socket://ho st:4001", "socket://h:1/x", "rfc2217://[host]:4001"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::ErrorOf([&] { (void)NetworkAddress::Parse(bad); }), kErrSerialInvalidPort);
  }
  // Recognition needs one of the two schemes in lower case, followed by both slashes.
  for (const char* local : {"/dev/ttyUSB0", "telnet://h:1", "RFC2217://h:1", "socket:/h:1"})
    EXPECT_FALSE(NetworkAddress::IsNetworkName(local)) << local;
}

}  // namespace
}  // namespace brevlink
