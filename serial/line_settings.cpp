#include "serial/line_settings.h"

#include <charconv>
#include <string>
#include <vector>

#include "serial/serial_errors.h"

namespace brevlink {

namespace {

struct Rate {
  int32_t rate;
  speed_t speed;
};

// The rates termios names. 134.5 baud has no decimal form in the text.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
#endif
};

[[noreturn]] void Refuse(std::string_view text) {
  Raise(kErrSerialBadSettings, "settings refused: \"" + std::string(text) + "\"");
}

int ParseSmall(std::string_view field, std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) Refuse(text);
  return v;
}

speed_t SpeedOf(int32_t rate) {
  for (const auto& r : kRates)
    if (r.rate == rate) return r.speed;
  return B0;
}

}  // namespace

LineSettings LineSettings::Parse(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 4) Refuse(text);

  LineSettings s;
  // Digits only: a sign or blank is no rate.
  for (char ch : fields[0])
    if (ch < '0' || ch > '9') Refuse(text);
  if (fields[0].size() > 9) Refuse(text);
  s.rate = ParseSmall(fields[0], text);
  if (SpeedOf(s.rate) == B0) Refuse(text);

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

void LineSettings::ApplyTo(termios& t) const {
  const speed_t speed = SpeedOf(rate);
  if (speed == B0) Raise(kErrSerialBadSettings, "settings refused: rate " + std::to_string(rate));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);

  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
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

}  // namespace brevlink
