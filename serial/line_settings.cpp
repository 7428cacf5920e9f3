/*
 * Turns a settings text into checked values and those values into termios flags. One rate table
 * serves both steps: Parse accepts only rates found in it, and ApplyTo looks the rate up again to
 * get its speed constant. A text that fails any check raises an error quoting the whole text, so
 * no half-filled result gets out.
 */
#include "serial/line_settings.h"

#include <charconv>
#include <string>
#include <vector>

#include "serial/serial_errors.h"

namespace brevlink {

namespace {

#ifdef _WIN32
// A DCB takes the rate as a number; the same rates as on POSIX are accepted.
using speed_t = int32_t;
#define BREVLINK_RATE(r) \
  { r, r }
#else
// Pastes the literal onto B, so 9600 becomes { 9600, B9600 }; the argument must be a plain number.
#define BREVLINK_RATE(r) \
  { r, B##r }
#endif

struct Rate {
  int32_t rate;
  speed_t speed;
};

// The rates termios names. 134.5 baud has no decimal form in the text.
constexpr Rate kRates[] = {
    BREVLINK_RATE(50),      BREVLINK_RATE(75),      BREVLINK_RATE(110),     BREVLINK_RATE(150),
    BREVLINK_RATE(200),     BREVLINK_RATE(300),     BREVLINK_RATE(600),     BREVLINK_RATE(1200),
    BREVLINK_RATE(1800),    BREVLINK_RATE(2400),    BREVLINK_RATE(4800),    BREVLINK_RATE(9600),
    BREVLINK_RATE(19200),   BREVLINK_RATE(38400),   BREVLINK_RATE(57600),   BREVLINK_RATE(115200),
    BREVLINK_RATE(230400),
#if defined(_WIN32) || defined(B460800)
    BREVLINK_RATE(460800),
#endif
#if defined(_WIN32) || defined(B500000)
    BREVLINK_RATE(500000),  BREVLINK_RATE(576000),  BREVLINK_RATE(921600),  BREVLINK_RATE(1000000),
    BREVLINK_RATE(1152000), BREVLINK_RATE(1500000), BREVLINK_RATE(2000000), BREVLINK_RATE(2500000),
    BREVLINK_RATE(3000000), BREVLINK_RATE(3500000), BREVLINK_RATE(4000000),
#endif
};
#undef BREVLINK_RATE

// Marks a rate missing from the table; the table has no entry for 0, so the two cannot be
// confused.
constexpr speed_t kNoSpeed = 0;  // B0 is 0 too

[[noreturn]] void Refuse(std::string_view text) {
  Raise(kErrSerialBadSettings, "settings refused: \"" + std::string(text) + "\"");
}

int ParseSmall(std::string_view field, std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // from_chars stops at the first character it cannot use, so the end must be compared too: "8x"
  // would otherwise pass as 8.
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) Refuse(text);
  return v;
}

speed_t SpeedOf(int32_t rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return r.speed;
  return kNoSpeed;
}

}  // namespace

LineSettings LineSettings::Parse(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Empty fields are kept: "9600,,8,1" has four and fails on its parity, while a trailing comma
    // makes a fifth.
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 4) Refuse(text);

  LineSettings s;
  // Digits only: a sign or blank is no rate.
  for (char ch : fields[0])
    if (ch < '0' || ch > '9') Refuse(text);
  // Nine digits always fit an int32_t.
  if (fields[0].size() > 9) Refuse(text);
  s.rate = ParseSmall(fields[0], text);
  if (SpeedOf(s.rate) == kNoSpeed) Refuse(text);

  if (fields[1].size() != 1) Refuse(text);
  s.parity = static_cast<char>(fields[1][0] | 0x20);  // either case
  if (std::string_view("neoms").find(s.parity) == std::string_view::npos) Refuse(text);

  if (fields[2].size() != 1) Refuse(text);
  s.data_bits = ParseSmall(fields[2], text);
  if (s.data_bits < 5 || s.data_bits > 8) Refuse(text);

  if (fields[3] != "1" && fields[3] != "2") Refuse(text);
  s.stop_bits = fields[3][0] - '0';
  return s;
}

#ifndef _WIN32
void LineSettings::ApplyTo(termios& t) const {
  // The fields are public and may not come from Parse, so the rate is checked again, before `t` is
  // changed.
  const speed_t speed = SpeedOf(rate);
  if (speed == B0) Raise(kErrSerialBadSettings, "settings refused: rate " + std::to_string(rate));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);

  // Old bits must go first, since the new ones are only ORed in; this is also what makes 'n' mean
  // no parity.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // 5 to 8 map to indexes 0 to 3, so data_bits must be in that range, as Parse ensures.
  t.c_cflag |= kSizes[data_bits - 5];
  switch (parity) {
    case 'e':
      t.c_cflag |= PARENB;
      break;
    case 'o':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'm':  // the parity bit always 1
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 's':  // the parity bit always 0
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
}

#endif

}  // namespace brevlink
