// The few socket calls the network control makes, the same on POSIX and on
// Winsock. A socket is an int on both (a Winsock handle fits one); errors are
// the errno values, Winsock's own codes turned into them, so that the
// control compares them in one way. Every socket is non-blocking.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
// Winsock 2 before windows.h, which would otherwise bring the first Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// After them.
#include <windows.h>
#else
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brevlink::sock {

#ifdef _WIN32

using ssize_t = std::ptrdiff_t;

// Keep-alive timing per socket (Windows 10 1709 and later; the SDK's values).
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
inline constexpr int kShutWrite = SD_SEND;

// Winsock codes beside the errno values the control looks for.
struct ErrorPair {
  int wsa;
  int err;
};
inline constexpr ErrorPair kErrors[] = {
    {WSAEWOULDBLOCK, EWOULDBLOCK},     {WSAEINPROGRESS, EINPROGRESS},   {WSAEINTR, EINTR},
    {WSAECONNREFUSED, ECONNREFUSED},   {WSAECONNRESET, ECONNRESET},     {WSAECONNABORTED, ECONNABORTED},
    {WSAETIMEDOUT, ETIMEDOUT},         {WSAENETUNREACH, ENETUNREACH},   {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAENOTCONN, ENOTCONN},           {WSAESHUTDOWN, EPIPE},           {WSAEACCES, EACCES},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL}, {WSAEAFNOSUPPORT, EAFNOSUPPORT}, {WSAENOBUFS, ENOBUFS},
};

// The last failure of a socket call, as an errno value.
inline int LastError() {
  const int wsa = ::WSAGetLastError();
  for (const auto& e : kErrors)
    if (e.wsa == wsa) return e.err;
  return wsa;  // no errno counterpart: kept, ErrorText names it
}

inline std::string ErrorText(int err) {
  int code = err;
  for (const auto& e : kErrors)
    if (e.err == err) code = e.wsa;
  char buf[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "Windows socket error " + std::to_string(code) : text;
}

// Winsock must be started once per process before the first call.
inline void Start() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

inline int Open(int family, int type, int protocol) {
  Start();
  const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

inline void Close(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
inline pollfd PollFor(int fd, short events) { return pollfd{static_cast<SOCKET>(fd), events, 0}; }
inline int Poll(pollfd* p, unsigned n, int ms) { return ::WSAPoll(p, n, ms); }
inline ssize_t Receive(int fd, void* buf, size_t n) {
  return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buf), static_cast<int>(n), 0);
}
inline ssize_t Send(int fd, const void* buf, size_t n) {
  return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(buf), static_cast<int>(n), 0);
}
inline int Connect(int fd, const sockaddr* a, size_t len) {
  return ::connect(static_cast<SOCKET>(fd), a, static_cast<int>(len));
}
inline void Shutdown(int fd) { ::shutdown(static_cast<SOCKET>(fd), kShutWrite); }
inline void SetOption(int fd, int level, int name, int value) {
  (void)::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
// The error a non-blocking connect ended with, 0 for none.
inline int PendingError(int fd) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return LastError();
  for (const auto& e : kErrors)
    if (e.wsa == err) return e.err;
  return err;
}
// Bytes sent and not yet acknowledged by the far end: Winsock does not say,
// so a send counts as drained once the system has taken it.
inline bool Unsent(int, int* queued) {
  *queued = 0;
  return true;
}

#else

using ::ssize_t;
inline constexpr int kShutWrite = SHUT_WR;

inline int LastError() { return errno; }
inline std::string ErrorText(int err) { return std::strerror(err); }
inline void Start() {}
inline int Open(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}
inline void Close(int fd) { ::close(fd); }
inline pollfd PollFor(int fd, short events) { return pollfd{fd, events, 0}; }
inline int Poll(pollfd* p, unsigned n, int ms) { return ::poll(p, n, ms); }
inline ssize_t Receive(int fd, void* buf, size_t n) { return ::recv(fd, buf, n, MSG_DONTWAIT); }
inline ssize_t Send(int fd, const void* buf, size_t n) { return ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT); }
inline int Connect(int fd, const sockaddr* a, size_t len) { return ::connect(fd, a, static_cast<socklen_t>(len)); }
inline void Shutdown(int fd) { ::shutdown(fd, kShutWrite); }
inline void SetOption(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}
inline int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}
inline bool Unsent(int fd, int* queued) { return ::ioctl(fd, SIOCOUTQNSD, queued) == 0; }

#endif

}  // namespace brevlink::sock
