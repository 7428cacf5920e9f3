/*
 * Plays the far end of a serial line on the master side of a pseudo-terminal, while the slave is
 * opened elsewhere by its path. The constructor makes the master non-blocking, and the transfer
 * methods rely on that: Write and Read wait in poll() and retry, whereas ReadAvailable drains
 * until nothing more comes. After CloseMaster the descriptor is -1, so the destructor's own call
 * does nothing.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace brevlink::test {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  // The slave cannot be opened until grantpt and unlockpt have succeeded, so both come before its
  // name is fetched.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  slave_path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() { CloseMaster(); }

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyPair::Write(const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(master_, bytes.data() + off, bytes.size() - off);
    if (w > 0) {
      off += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      // The five seconds apply to each wait, not to the whole write.
      if (::poll(&p, 1, 5000) == 0) throw std::runtime_error("pty master write stalled");
    } else {
      throw std::runtime_error(std::string("pty master write: ") + std::strerror(errno));
    }
  }
}

std::vector<uint8_t> PtyPair::Read(size_t n, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    uint8_t buf[4096];
    // Capping at the remainder leaves surplus bytes for the next call: with n = 5000, the first
    // pass takes at most 4096 and, if it got them all, the next at most 904.
    const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0)
      got.insert(got.end(), buf, buf + r);
    else if (r < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    else
      break;  // the slave side closed and nothing is left
  }
  return got;
}

std::vector<uint8_t> PtyPair::ReadAvailable() {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  for (;;) {
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0)
      got.insert(got.end(), buf, buf + r);
    else if (r < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  return got;
}

}  // namespace brevlink::test
