// Settings text onto termios, and errno onto the control's numbers.
#include <gtest/gtest.h>

#include <cerrno>

#include "serial/line_settings.h"
#include "serial/serial_errors.h"

namespace brevlink {
namespace {

// Gives 0 when the text parses, so a text accepted by mistake shows up as a mismatch with the
// expected number. Only RuntimeError is turned into a number; another exception type leaves this
// function.
int32_t ErrorOf(const char* text) {
  try {
    LineSettings::Parse(text);
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

// Mark and space parity both need CMSPAR beside PARENB, and PARODD tells them apart: set for m,
// clear for s. The upper-case O row shows that the parity letter is taken in either case.
TEST(LineSettings, AcceptedTextsLoadIntoTermios) {
  struct Case {
    const char* text;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB, PARODD, CMSPAR as they must be
    bool two_stop;
  } cases[] = {
      {"115200,n,8,1", B115200, CS8, 0, false},
      {"9600,e,7,2", B9600, CS7, PARENB, true},
      {"57600,O,6,1", B57600, CS6, PARENB | PARODD, false},
      {"300,m,5,1", B300, CS5, PARENB | PARODD | CMSPAR, false},
      {"1200,s,8,2", B1200, CS8, PARENB | CMSPAR, true},
      {"4000000,n,8,1", B4000000, CS8, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    termios t{};
    t.c_cflag = CS5 | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL;  // stale bits to be replaced
    LineSettings::Parse(c.text).ApplyTo(t);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // termios has separate setters for the input and output rates, so both are read back against
    // the one rate in the text.
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_TRUE(t.c_cflag & CLOCAL) << "flags outside the settings stay";
  }
}

TEST(LineSettings, TextsTermiosCannotExpressAreRefused) {
  // The list covers a wrong field count, values outside 5 to 8 data bits or 1 to 2 stop bits,
  // signs and blanks around the rate, and a number too large for 32 bits. 14400 is a plain number
  // but has no B constant in Linux termios; 0 is refused because B0 means hang up, not a speed.
  for (const char* text :
       {"", "115200", "115200,n,8", "115200,n,8,1,", "115200,n,8,1.5", "115200,n,8,0", "115200,n,9,1", "115200,n,4,1",
        "115200,x,8,1", "115200,nn,8,1", "14400,n,8,1", "0,n,8,1", "-9600,n,8,1", " 9600,n,8,1", "9600 ,n,8,1",
        "abc,n,8,1", "99999999999,n,8,1", "9600,,8,1"}) {
    EXPECT_EQ(ErrorOf(text), kErrSerialBadSettings) << '"' << text << '"';
  }
}

// The step decides as much as the errno: EIO while opening gives the invalid port number, but
// during configuration or transfer it means the device was lost. EINVAL likewise blames the
// settings only in the Configure step.
TEST(SerialErrno, OpeningAndTransferMapApart) {
  struct Case {
    int err;
    SerialStep step;
    int32_t number;
  } cases[] = {
      {ENOENT, SerialStep::Open, kErrSerialInvalidPort},  {ENOTTY, SerialStep::Open, kErrSerialInvalidPort},
      {EIO, SerialStep::Open, kErrSerialInvalidPort},     {EWOULDBLOCK, SerialStep::Open, kErrSerialPortOpen},
      {EBUSY, SerialStep::Open, kErrSerialPortOpen},      {EACCES, SerialStep::Open, kErrSerialAccessDenied},
      {EIO, SerialStep::Transfer, kErrSerialDeviceLost},  {ENXIO, SerialStep::Transfer, kErrSerialDeviceLost},
      {EIO, SerialStep::Configure, kErrSerialDeviceLost}, {EINVAL, SerialStep::Configure, kErrSerialBadSettings},
      {EINVAL, SerialStep::Transfer, kErrSerialSystem},   {ENOMEM, SerialStep::Transfer, kErrSerialSystem},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialNumberFromErrno(c.err, c.step), c.number) << c.err;
}

}  // namespace
}  // namespace brevlink
