// read, write and move: device memory in blocks of any length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/hex_dump.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "transfer/extend_protocole.h"

namespace brevlink::cli {

namespace {

std::string Why(int err) { return std::strerror(err); }

// The file of read --output, opened before anything is sent so that a path
// that cannot be written costs no transfer. Created here, it is removed again
// when the read fails.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    created_ = ::stat(path_.c_str(), &st) != 0;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw UsageError("cannot write " + Shown(path_) + ": " + Why(errno));
  }
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!written_ && created_) ::unlink(path_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Empty when the bytes are in the file, else why they are not.
  std::string Write(const std::vector<uint8_t>& bytes) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) return Why(errno);
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Why(w < 0 ? errno : EIO);
      off += static_cast<size_t>(w);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Why(errno);
    written_ = true;
    return "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool written_ = false;
};

// Bytes that were read but could not go where they were asked: kept in a
// file of their own. Its path, or empty when even that fails.
std::string KeepElsewhere(const std::vector<uint8_t>& bytes) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevlink-read-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  if (::close(fd) != 0 || off != bytes.size()) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

std::string Hex4(int64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<long long>(v));
  return buf;
}

}  // namespace

[[noreturn]] void ThrowInterrupted(const char* what, int64_t confirmed, int64_t total, int64_t address) {
  throw TransferInterrupted("interrupted: " + std::to_string(confirmed) + " of " + std::to_string(total) +
                                " bytes " + what + "; resume from address " + Hex4(address + confirmed),
                            confirmed, address + confirmed);
}

int32_t ReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb) {
  InterruptScope interrupt;
  Session::ProgressScope progress(s, "read", length);
  // Plain addresses: the tool does not go through the device's virtual table.
  const int32_t status = s.p().Extend->CopyZRPDataToTB(tb, location, address, length, false, 1);
  // The bytes gathered until the stop are those the device answered.
  if (Interrupted()) ThrowInterrupted("read", static_cast<int64_t>(tb.size()), length, address);
  return status;
}

int32_t WriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address) {
  InterruptScope interrupt;
  Session::ProgressScope progress(s, "write", static_cast<int64_t>(tb.size()));
  const int32_t status = s.p().Extend->CopyTBToZRPData(location, address, tb, max_address, false, 1);
  if (Interrupted()) {
    // Only chunks up to the one before the last reported are surely
    // acknowledged.
    const auto total = static_cast<int64_t>(tb.size());
    const int64_t confirmed = std::llround(progress.bar().previous_percent() * static_cast<double>(total) / 100.0);
    ThrowInterrupted("written and acknowledged", std::clamp<int64_t>(confirmed, 0, total), total, address);
  }
  return status;
}

int64_t FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    if (want[i] != got[i]) return static_cast<int64_t>(i);
  return want.size() == got.size() ? -1 : static_cast<int64_t>(n);
}

void RunRead(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", address, "--address");
  const auto output = line.args.Value("output");
  std::unique_ptr<OutputFile> file;
  if (output) file = std::make_unique<OutputFile>(*output);
  const ResilientOptions options = TransferOptions(line.args);
  Session s(line.global);
  TB tb;
  FinishTransfer(s,
                 ResilientReadBlock(s, location, static_cast<int32_t>(address), static_cast<int32_t>(length), tb,
                                    options),
                 static_cast<int32_t>(address), out);
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", static_cast<int64_t>(tb.size()));
  if (output) {
    if (const std::string why = file->Write(tb.bytes()); !why.empty()) {
      // The transfer succeeded: its bytes are not thrown away.
      const std::string kept = KeepElsewhere(tb.bytes());
      out.Set("kept", kept);
      if (kept.empty()) {
        out.Block(HexDump(tb.bytes(), address));
        out.Set("hex", HexBytes(tb.data(), tb.size()));
      }
      throw LocalFailure("cannot write " + Shown(*output) + ": " + why + "; the " + std::to_string(tb.size()) +
                         " bytes read are " + (kept.empty() ? "on stdout as a hex dump" : "kept in " + kept));
    }
    out.Line("read " + std::to_string(tb.size()) + " bytes of location " + std::to_string(location) + " from " +
             Hex4(address) + " into " + *output);
    out.Set("output", *output);
  } else {
    out.Block(HexDump(tb.bytes(), address));
    out.Set("hex", HexBytes(tb.data(), tb.size()));
  }
  s.Close();
}

void RunMove(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t from = RequiredNumber(line.args, "from", 0, kTopAddress);
  const int64_t to = RequiredNumber(line.args, "to", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", std::max(from, to), from > to ? "--from" : "--to");
  Session s(line.global);
  s.Check(s.p().Extend->MoveData(location, static_cast<int32_t>(from), static_cast<int32_t>(to),
                                 static_cast<int32_t>(length)));
  out.Line("moved " + std::to_string(length) + " units of location " + std::to_string(location) + " from " +
           Hex4(from) + " to " + Hex4(to));
  out.Set("location", int64_t{location});
  out.Set("from", from);
  out.Set("to", to);
  out.Set("length", length);
  s.Close();
}

}  // namespace brevlink::cli
