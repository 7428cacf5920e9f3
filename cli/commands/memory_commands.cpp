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
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "link/counted.h"
#include "link/hex_dump.h"
#include "transfer/extend_protocole.h"

namespace brevlink::cli {

namespace {

std::string Why(int err) { return std::strerror(err); }

std::string KindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// The bytes of `path`, at most `room` of them: more is refused before the
// rest is read, so that a file without end (/dev/zero) cannot fill memory. A
// regular file longer than the room is passed on as far as room + 1 bytes,
// for the component's own range check to report.
std::vector<uint8_t> ReadInput(const std::string& path, int64_t room) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError("cannot read " + Shown(path) + ": " + Why(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw UsageError("cannot read " + Shown(path) + ": " + Why(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw UsageError("cannot read " + Shown(path) + ": " + Why(EISDIR));
  }
  const bool regular = S_ISREG(st.st_mode);
  const auto limit = static_cast<size_t>(room + 1);
  std::vector<uint8_t> bytes;
  bytes.reserve(regular ? std::min(limit, static_cast<size_t>(st.st_size)) : 4096);
  uint8_t buf[65536];
  while (bytes.size() < limit) {
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      throw UsageError("cannot read " + Shown(path) + ": " + Why(err));
    }
    if (r == 0) break;
    bytes.insert(bytes.end(), buf, buf + r);
  }
  ::close(fd);
  if (!regular && bytes.size() > static_cast<size_t>(room)) {
    throw UsageError(Shown(path) + " is " + KindOf(st.st_mode) + " that gives more than the " + std::to_string(room) +
                     " bytes below --max-address; write a regular file, or a stream that ends");
  }
  return bytes;
}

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

}  // namespace

[[noreturn]] void ThrowInterrupted(const char* what, int64_t confirmed, int64_t total, int64_t address) {
  throw TransferInterrupted("interrupted: " + std::to_string(confirmed) + " of " + Counted(total, "byte") + " " + what +
                                "; resume from address " + HexAddress(address + confirmed),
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
    out.Line("read " + Counted(static_cast<int64_t>(tb.size()), "byte") + " of location " + std::to_string(location) +
             " from " + HexAddress(address) + " into " + *output);
    out.Set("output", *output);
  } else {
    out.Block(HexDump(tb.bytes(), address));
    out.Set("hex", HexBytes(tb.data(), tb.size()));
  }
  s.Close();
}

void RunWrite(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t max_address = OptionalNumber(line.args, "max-address", 0, kTopAddress, kTopAddress);
  const std::string file = line.args.operands().at(0);
  ResilientOptions options = TransferOptions(line.args);
  options.verify = line.args.Has("verify") && options.resume;
  const bool verify = line.args.Has("verify") && !options.resume;  // --no-resume: one plain read-back
  // The bytes past the top of a location have no address on the line; the
  // component's own range check reports anything past --max-address.
  TB data(ReadInput(file, std::max<int64_t>(0, max_address - address + 1)));
  Session s(line.global);
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", static_cast<int64_t>(data.size()));
  const ResilientResult r =
      ResilientWriteBlock(s, location, static_cast<int32_t>(address), data, static_cast<int32_t>(max_address), options);
  if (r.failure == kErrVerifyDifference || r.failure == 0)
    out.Line("wrote " + Counted(static_cast<int64_t>(data.size()), "byte") + " to location " +
             std::to_string(location) + " from " + HexAddress(address));
  FinishTransfer(s, r, static_cast<int32_t>(address), out);
  if (options.verify) {
    out.Set("verified", true);
    out.Line("verified: the bytes read back are identical" +
             (r.mended_chunks > 0 ? " (" + std::to_string(r.mended_chunks) + " chunks written again)" : std::string()));
  }
  if (verify) {
    TB back;
    const int32_t status =
        ReadBlock(s, location, static_cast<int32_t>(address), static_cast<int32_t>(data.size()), back);
    if (status != 0) {
      Failure f = s.FailureOf(status);
      f.context = "the write completed; the verify failed, reading the bytes back";
      out.Set("written", true);
      throw ComponentFailure(f);
    }
    const int64_t at = FirstDifference(data.bytes(), back.bytes());
    out.Set("verified", at < 0);
    if (at >= 0) {
      out.Set("first_difference", address + at);
      s.Close();
      throw VerifyMismatch("verify: first difference at address " + HexAddress(address + at));
    }
    out.Line("verified: the bytes read back are identical");
  }
  s.Close();
}

void RunMove(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t from = RequiredNumber(line.args, "from", 0, kTopAddress);
  const int64_t to = RequiredNumber(line.args, "to", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", std::max(from, to), from > to ? "--from" : "--to");
  Session s(line.global);
  s.link().Move(location, static_cast<int32_t>(from), static_cast<int32_t>(to), static_cast<int32_t>(length));
  out.Line("moved " + Counted(length, "unit") + " of location " + std::to_string(location) + " from " +
           HexAddress(from) + " to " + HexAddress(to));
  out.Set("location", int64_t{location});
  out.Set("from", from);
  out.Set("to", to);
  out.Set("length", length);
  s.Close();
}

}  // namespace brevlink::cli
