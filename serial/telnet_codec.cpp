#include "serial/telnet_codec.h"

#include <cstring>
#include <initializer_list>

namespace brevlink {

using namespace telnet;

namespace {

// What we do ourselves, and what we let the server do.
bool WeDo(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }
bool HeMay(uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

void Put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  // One push at a time: GCC 12 warns falsely on inserting a list here.
  for (uint8_t b : bytes) out.push_back(b);
}

void Send(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) { Put(out, {kIac, verb, option}); }

}  // namespace

std::vector<uint8_t> TelnetCodec::Start() {
  std::vector<uint8_t> out;
  for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
    if (us_[option] == State::No) {
      us_[option] = State::WantYes;
      Send(out, kWill, option);
    }
  }
  for (uint8_t option : {kBinary, kSuppressGoAhead}) {
    if (him_[option] == State::No) {
      him_[option] = State::WantYes;
      Send(out, kDo, option);
    }
  }
  return out;
}

bool TelnetCodec::Settled() const {
  for (const State& s : us_)
    if (s == State::WantYes) return false;
  for (const State& s : him_)
    if (s == State::WantYes) return false;
  return true;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& answer) {
  // Each case answers only a change of state: a request we asked for, or one
  // that repeats the state we are in, gets no answer.
  switch (verb) {
    case kWill:
      if (him_[option] == State::WantYes) {
        him_[option] = State::Yes;
      } else if (him_[option] == State::No) {
        if (HeMay(option)) {
          him_[option] = State::Yes;
          Send(answer, kDo, option);
        } else {
          Send(answer, kDont, option);
        }
      }
      break;
    case kWont:
      if (him_[option] == State::Yes) Send(answer, kDont, option);
      him_[option] = State::No;
      break;
    case kDo:
      if (us_[option] == State::WantYes) {
        us_[option] = State::Yes;
      } else if (us_[option] == State::No) {
        if (WeDo(option)) {
          us_[option] = State::Yes;
          Send(answer, kWill, option);
        } else {
          Send(answer, kWont, option);
        }
      }
      break;
    case kDont:
      if (us_[option] == State::Yes) Send(answer, kWont, option);
      us_[option] = State::No;
      break;
    default:
      break;
  }
}

void TelnetCodec::EndSubnegotiation() {
  if (!sb_overflow_ && sb_.size() >= 2 && sb_[0] == kComPort) {
    replies_.push_back(ComPortReply{sb_[1], std::vector<uint8_t>(sb_.begin() + 2, sb_.end())});
  }
  sb_.clear();
  sb_overflow_ = false;
}

void TelnetCodec::Receive(std::span<const uint8_t> in, std::vector<uint8_t>& data, std::vector<uint8_t>& answer) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  while (p != end) {
    // Line data up to the next IAC goes over in one piece: most input is
    // nothing else.
    if (parse_ == Parse::Data) {
      const auto* iac = static_cast<const uint8_t*>(std::memchr(p, kIac, static_cast<size_t>(end - p)));
      const uint8_t* const stop = iac ? iac : end;
      data.insert(data.end(), p, stop);
      p = stop;
      if (p == end) break;
    }
    const uint8_t b = *p++;
    switch (parse_) {
      case Parse::Data:
        parse_ = Parse::Iac;  // the byte the search above stopped at
        break;
      case Parse::Iac:
        if (b == kIac) {
          data.push_back(kIac);
          parse_ = Parse::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          parse_ = Parse::Verb;
        } else if (b == kSb) {
          sb_.clear();
          sb_overflow_ = false;
          parse_ = Parse::Sb;
        } else {
          parse_ = Parse::Data;  // NOP, GA, a stray SE and the other commands carry nothing
        }
        break;
      case Parse::Verb:
        Negotiate(verb_, b, answer);
        parse_ = Parse::Data;
        break;
      case Parse::Sb:
        if (b == kIac) {
          parse_ = Parse::SbIac;
        } else if (sb_.size() < kMaxSubnegotiation) {
          sb_.push_back(b);
        } else {
          sb_overflow_ = true;
        }
        break;
      case Parse::SbIac:
        if (b == kIac) {
          if (sb_.size() < kMaxSubnegotiation) {
            sb_.push_back(kIac);
          } else {
            sb_overflow_ = true;
          }
          parse_ = Parse::Sb;
        } else if (b == kSe) {
          EndSubnegotiation();
          parse_ = Parse::Data;
        } else {
          // A command inside a subnegotiation: the server broke it off. It is
          // dropped and the command is taken as it stands.
          sb_.clear();
          sb_overflow_ = false;
          parse_ = Parse::Iac;
          const uint8_t one[] = {b};
          Receive(one, data, answer);
        }
        break;
    }
  }
}

void TelnetCodec::Escape(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  out.reserve(out.size() + bytes.size() + 8);
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  // The runs between IACs go over whole; each IAC is sent twice.
  while (p != end) {
    const auto* iac = static_cast<const uint8_t*>(std::memchr(p, kIac, static_cast<size_t>(end - p)));
    const uint8_t* const stop = iac ? iac + 1 : end;
    out.insert(out.end(), p, stop);
    if (iac) out.push_back(kIac);
    p = stop;
  }
}

void TelnetCodec::ComPortCommand(uint8_t code, std::span<const uint8_t> value, std::vector<uint8_t>& out) {
  Put(out, {kIac, kSb, kComPort, code});
  Escape(value, out);
  Put(out, {kIac, kSe});
}

}  // namespace brevlink
