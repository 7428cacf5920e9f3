// The Win32 serial control under Wine, against a pseudo-terminal that the
// Linux side (tests/windows/pty_peer.py, started by scripts/test-windows.sh)
// serves as COM7; and through a stand-in for the Win32 calls where Wine does
// not behave as Windows does (a second open of a port succeeds there, and DTR
// always fails on a pty).
// Winsock 2 before windows.h, which would otherwise bring the first Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// After them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "serial/settings_store.h"
#include "serial/win32_serial_control.h"
#include "serial/win32_text.h"
#include "shell/object_registry.h"
#include "shell/runtime_error.h"
#include "tests/support/error_of.h"

namespace brevlink {
namespace {

using test::ErrorOf;

constexpr int16_t kPeerPort = 7;              // the prefix's com7 is the peer's pty
constexpr int32_t kCannotOpen = -2147213311;  // 0x80042001
const wchar_t* kUserKey = L"Software\\VB and VBA Program Settings\\Brevlink\\User";

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A line-per-request client of the pty's Linux side.
class Peer {
 public:
  Peer() {
    const char* where = std::getenv("BREVLINK_PTY_PEER");  // "127.0.0.1:PORT"
    if (!where) return;
    const std::string w = where;
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(w.substr(0, w.find(':')).c_str(), w.substr(w.find(':') + 1).c_str(), &hints, &found) != 0) return;
    s_ = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (::connect(s_, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
      ::closesocket(s_);
      s_ = INVALID_SOCKET;
    }
    ::freeaddrinfo(found);
  }
  ~Peer() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  bool Ready() const { return s_ != INVALID_SOCKET; }

  std::string Ask(const std::string& line) {
    const std::string out = line + "\n";
    ::send(s_, out.data(), static_cast<int>(out.size()), 0);
    std::string reply;
    char c;
    while (::recv(s_, &c, 1, 0) == 1 && c != '\n') reply += c;
    return reply;
  }
  void Write(const std::vector<uint8_t>& bytes) { EXPECT_EQ(Ask("write " + Hex(bytes)), "ok"); }
  std::string Read(size_t n, int ms = 3000) { return Ask("read " + std::to_string(n) + " " + std::to_string(ms)); }
  // One field of the line's termios ("rate", "cstopb", ...).
  long Attr(const std::string& field) {
    std::istringstream in(Ask("attr"));
    std::string name;
    long value = -1;
    while (in >> name >> value)
      if (name == field) return value;
    return -1;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

class OnThePty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Ready()) << "BREVLINK_PTY_PEER names no pty peer: run this through scripts/test-windows.sh";
    control_.CommPort(kPeerPort);
  }
  void TearDown() override { control_.PortOpen(false); }

  // Until the driver counts `n` bytes: a pty hands bytes on a moment after
  // they were written.
  bool DriverHolds(int16_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (control_.InBufferCount() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      ::Sleep(2);
    }
    return true;
  }

  Peer peer_;
  Win32SerialControl control_;
};

TEST_F(OnThePty, SettingsReachTheLine) {
  // A pty keeps the rate and the stop bits; it always carries 8 bits without
  // parity, so those are checked on the DCB (DcbFromTheSettingsText).
  struct Case {
    const char* text;
    long rate, cstopb;
  };
  for (const Case& c :
       {Case{"921600,n,8,1", 921600, 0}, Case{"9600,e,7,2", 9600, 1}, Case{"115200,o,8,1", 115200, 0}}) {
    SCOPED_TRACE(c.text);
    control_.Settings(c.text);
    control_.PortOpen(true);
    EXPECT_EQ(peer_.Attr("rate"), c.rate);
    EXPECT_EQ(peer_.Attr("cstopb"), c.cstopb);
    control_.PortOpen(false);
  }
  // While open, a new text goes to the line at once.
  control_.Settings("115200,n,8,1");
  control_.PortOpen(true);
  control_.Settings("57600,n,8,2");
  EXPECT_EQ(peer_.Attr("rate"), 57600);
  EXPECT_EQ(peer_.Attr("cstopb"), 1);
  EXPECT_EQ(control_.Settings(), "57600,n,8,2");
}

TEST_F(OnThePty, CountsTakesAndFlushes) {
  control_.Settings("115200,n,8,1");
  control_.PortOpen(true);
  peer_.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(control_.WaitInput(10, 3000));
  EXPECT_EQ(control_.InBufferCount(), 10);
  control_.InputLen(16);
  EXPECT_EQ(control_.Input().Count(), 0) << "fewer waiting than asked: nothing taken";
  control_.InputLen(0);
  EXPECT_EQ(control_.Input().bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(control_.InBufferCount(), 0);

  // Bytes the driver holds are gone after the input flush; what comes
  // after it is kept.
  peer_.Write({0x55, 0x56, 0x57});
  ASSERT_TRUE(DriverHolds(3));
  control_.PurgeInput();
  EXPECT_EQ(control_.InBufferCount(), 0);
  peer_.Write({0xAA, 0xBB});
  ASSERT_TRUE(control_.WaitInput(2, 3000));
  EXPECT_EQ(control_.Input().bytes(), (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST_F(OnThePty, OutputReachesTheLineAndDrains) {
  control_.Settings("115200,n,8,1");
  control_.PortOpen(true);
  std::vector<uint8_t> frame(300);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  control_.Output(TB(frame));
  EXPECT_TRUE(control_.WaitOutputDrained(3000));
  EXPECT_EQ(control_.OutBufferCount(), 0);
  EXPECT_EQ(peer_.Read(frame.size()), Hex(frame));
}

TEST_F(OnThePty, AWaitForInputSleepsInTheKernel) {
  control_.PortOpen(true);
  FILETIME created, exited, kernel0, user0, kernel1, user1;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel0, &user0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(control_.WaitInput(16, 400));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel1, &user1);
  auto ticks = [](FILETIME f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  const int64_t cpu_ms = (ticks(kernel1) - ticks(kernel0) + ticks(user1) - ticks(user0)) / 10000;
  EXPECT_GE(waited, 350);
  EXPECT_LT(waited, 2000);
  EXPECT_LT(cpu_ms, 100) << "the wait used the processor for " << cpu_ms << " ms of its " << waited << " ms";

  // Bytes that come during a wait end it at once.
  peer_.Write(std::vector<uint8_t>(16, 0x42));
  const auto again = std::chrono::steady_clock::now();
  EXPECT_TRUE(control_.WaitInput(16, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2));
}

TEST(Win32SerialControlPorts, AMissingPortIsNoSuchPort) {
  Win32SerialControl control;
  control.CommPort(250);  // no prefix or machine has it
  try {
    control.PortOpen(true);
    FAIL() << "COM250 opened";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrSerialInvalidPort);
    EXPECT_NE(std::string(e.what()).find("Device Manager shows no COM250"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(control.PortOpen());

  auto p = Protocole::Create();
  EXPECT_EQ(p->Com->TestCom(250), 2);
  EXPECT_EQ(p->Com->GetComPort(), 0);
  p->Destroy();
}

// The registry value `name` under the user's Brevlink key, when it is text.
std::optional<std::string> Stored(const wchar_t* name) {
  wchar_t buf[256];
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kUserKey, name, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return "(not REG_SZ)";
  return Utf8FromWide(std::wstring(buf, size / sizeof(wchar_t) - 1));
}

TEST_F(OnThePty, CloseStoresInTheRegistryOrHangsUp) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kUserKey);
  auto p = Protocole::Create();
  ComPort& com = *p->Com;

  // A modem connection: the hang-up bytes, and the store is left alone. The
  // pty refuses DTR (Windows error 50), as a port without modem lines does.
  com.LetComPort(kPeerPort);
  ASSERT_EQ(com.GetComPort(), kPeerPort);
  com.bModemConnected = true;
  EXPECT_EQ(com.ComClose(), 0);
  EXPECT_EQ(peer_.Read(7), "2b2b2b4154480d");
  EXPECT_FALSE(Stored(L"Communication Port"));
  EXPECT_FALSE(Stored(L"ComPort Settings"));

  // Otherwise the port and its settings, as text values.
  com.bModemConnected = false;
  com.LetComPort(kPeerPort);
  com.BaudRate(57600);
  EXPECT_EQ(com.ComClose(), 0);
  EXPECT_EQ(Stored(L"Communication Port"), "7");
  EXPECT_EQ(Stored(L"ComPort Settings"), com.Settings());
  EXPECT_EQ(SettingsStore::Get(kUserSection, kKeyComPortSettings), com.Settings());
  EXPECT_EQ(com.Settings().substr(0, 6), "57600,");

  // And ComOpen takes the stored port.
  com.LetComPort(0);
  EXPECT_EQ(com.ComOpen(), 0);
  EXPECT_EQ(com.GetComPort(), kPeerPort);
  p->Destroy();
}

// The Win32 calls as Windows would answer them where Wine cannot: each call
// recorded, a chosen one failing with a chosen code.
class WindowsLikeApi : public Win32CommApi {
 public:
  DWORD open_error = 0;
  DWORD escape_error = 0;
  DWORD set_state_error = 0;
  std::vector<DCB> states;
  std::vector<DWORD> escapes;
  int opens = 0;

  HANDLE Open(const std::wstring& path) override {
    ++opens;
    last_path = Utf8FromWide(path);
    if (open_error) return Fail(open_error, INVALID_HANDLE_VALUE);
    return kHandle;
  }
  BOOL Close(HANDLE) override { return TRUE; }
  BOOL GetState(HANDLE, DCB* dcb) override {
    *dcb = states.empty() ? DCB{} : states.back();
    dcb->DCBlength = sizeof *dcb;
    return TRUE;
  }
  BOOL SetState(HANDLE, DCB* dcb) override {
    if (set_state_error) return Fail(set_state_error, FALSE);
    states.push_back(*dcb);
    return TRUE;
  }
  BOOL SetTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
  BOOL SetQueues(HANDLE, DWORD, DWORD) override { return TRUE; }
  BOOL ClearError(HANDLE, DWORD* errors, COMSTAT* stat) override {
    *errors = 0;
    *stat = COMSTAT{};
    return TRUE;
  }
  BOOL Purge(HANDLE, DWORD) override { return TRUE; }
  BOOL Escape(HANDLE, DWORD function) override {
    escapes.push_back(function);
    if (escape_error) return Fail(escape_error, FALSE);
    return TRUE;
  }
  BOOL Read(HANDLE, void*, DWORD, DWORD* got) override {
    *got = 0;
    return TRUE;
  }
  BOOL Write(HANDLE, const void*, DWORD n, DWORD* put) override {
    *put = n;
    return TRUE;
  }
  DWORD LastError() override { return error_; }

  std::string last_path;

 private:
  template <typename T>
  T Fail(DWORD code, T result) {
    error_ = code;
    return result;
  }
  inline static const HANDLE kHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4711));
  DWORD error_ = 0;
};

TEST(Win32SerialControlSeam, APortHeldElsewhereIsInUse) {
  // Windows refuses a second CreateFile of a COM port with "access denied".
  WindowsLikeApi api;
  api.open_error = ERROR_ACCESS_DENIED;
  ScopedRegistration fake(kSerialControlName, [&api] { return std::make_shared<Win32SerialControl>(api); });
  auto p = Protocole::Create();
  ComPort& com = *p->Com;
  EXPECT_EQ(com.TestCom(7), 5);
  EXPECT_EQ(com.GetComPort(), 0) << "left closed";
  EXPECT_EQ(api.last_path, "\\\\.\\COM7");

  SettingsStore::Put(kUserSection, kKeyCommunicationPort, "7");
  EXPECT_EQ(com.ComOpen(), kCannotOpen);

  Win32SerialControl control(api);
  control.CommPort(7);
  try {
    control.PortOpen(true);
    FAIL() << "opened";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrSerialPortOpen);
    EXPECT_NE(std::string(e.what()).find("another program holds COM7"), std::string::npos) << e.what();
  }
  p->Destroy();
}

TEST(Win32SerialControlSeam, DtrFailures) {
  // No modem lines (what Wine's pty says) is no error; anything else is.
  struct Case {
    DWORD code;
    int32_t number;
    bool still_open;
  };
  for (const Case& c :
       {Case{ERROR_NOT_SUPPORTED, 0, true}, Case{ERROR_INVALID_FUNCTION, 0, true},
        Case{ERROR_IO_DEVICE, kErrSerialSystem, true}, Case{ERROR_DEVICE_REMOVED, kErrSerialDeviceLost, false}}) {
    SCOPED_TRACE(c.code);
    WindowsLikeApi api;
    Win32SerialControl control(api);
    control.CommPort(7);
    control.PortOpen(true);
    ASSERT_EQ(api.escapes, std::vector<DWORD>{SETDTR});
    api.escape_error = c.code;
    EXPECT_EQ(ErrorOf([&] { control.DTREnable(false); }), c.number);
    EXPECT_EQ(api.escapes.back(), static_cast<DWORD>(CLRDTR));
    EXPECT_FALSE(control.DTREnable());
    EXPECT_EQ(control.PortOpen(), c.still_open);
  }
  // A port opened with DTR off is opened with it off.
  WindowsLikeApi api;
  Win32SerialControl control(api);
  control.CommPort(7);
  control.DTREnable(false);
  control.PortOpen(true);
  EXPECT_EQ(api.escapes, std::vector<DWORD>{CLRDTR});
  EXPECT_EQ(api.states.back().fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
}

TEST(Win32SerialControlSeam, DcbFromTheSettingsText) {
  struct Case {
    const char* text;
    DWORD rate;
    BYTE size, parity, stop;
  };
  for (const Case& c :
       {Case{"9600,e,7,2", 9600, 7, EVENPARITY, TWOSTOPBITS}, Case{"115200,n,8,1", 115200, 8, NOPARITY, ONESTOPBIT},
        Case{"57600,M,8,1", 57600, 8, MARKPARITY, ONESTOPBIT}, Case{"19200,s,5,1", 19200, 5, SPACEPARITY, ONESTOPBIT},
        Case{"921600,o,6,2", 921600, 6, ODDPARITY, TWOSTOPBITS}}) {
    SCOPED_TRACE(c.text);
    WindowsLikeApi api;
    Win32SerialControl control(api);
    control.CommPort(3);
    control.Settings(c.text);
    control.PortOpen(true);
    ASSERT_FALSE(api.states.empty());
    const DCB& d = api.states.back();
    EXPECT_EQ(d.BaudRate, c.rate);
    EXPECT_EQ(d.ByteSize, c.size);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.fParity, c.parity != NOPARITY ? 1u : 0u);
    EXPECT_EQ(d.StopBits, c.stop);
    // Raw bytes, no handshaking, and a line error does not stop the reads.
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutxCtsFlow + d.fOutxDsrFlow + d.fOutX + d.fInX + d.fNull + d.fAbortOnError, 0u);
  }

  // Texts the control refuses, and a rate the driver refuses: the settings stay.
  WindowsLikeApi api;
  Win32SerialControl control(api);
  control.CommPort(3);
  control.Settings("115200,n,8,1");
  control.PortOpen(true);
  for (const char* bad : {"115200,n,8,1.5", "115200,x,8,1", "12345,n,8,1", "115200,n,8"})
    EXPECT_EQ(ErrorOf([&] { control.Settings(bad); }), kErrSerialBadSettings) << bad;
  api.set_state_error = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(ErrorOf([&] { control.Settings("4000000,n,8,1"); }), kErrSerialBadSettings);
  EXPECT_EQ(control.Settings(), "115200,n,8,1");
}

TEST(Win32SerialControlSeam, PortNamesAndDevices) {
  // Port n is COMn itself (beyond 9 too, which needs the \\.\ form); a name
  // from the port map in that form stays as it is.
  EXPECT_EQ(Win32SerialControl::DeviceName("COM7"), "\\\\.\\COM7");
  EXPECT_EQ(Win32SerialControl::DeviceName("COM23"), "\\\\.\\COM23");
  EXPECT_EQ(Win32SerialControl::DeviceName("\\\\.\\COM3"), "\\\\.\\COM3");
  WindowsLikeApi api;
  Win32SerialControl control(api);
  control.CommPort(23);
  control.PortOpen(true);
  EXPECT_EQ(api.last_path, "\\\\.\\COM23");
  control.PortOpen(false);
  _putenv_s("BREVLINK_COM23", "\\\\.\\COM2");
  control.PortOpen(true);
  EXPECT_EQ(api.last_path, "\\\\.\\COM2") << "BREVLINK_COM<n> still overrides";
  _putenv_s("BREVLINK_COM23", "");
}

}  // namespace
}  // namespace brevlink
