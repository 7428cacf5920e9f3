// read: device memory to a file, standard output or a hex dump. A read that
// fails or is stopped keeps the bytes that came in FILE.part, and
// --resume FILE.part goes on from its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/commands/commands.h"
#include "cli/commands/image_input.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/interrupt.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "image/image_file.h"
#include "link/counted.h"
#include "link/hex_dump.h"

namespace brevlink::cli {

namespace {

std::string Why(int err) { return std::strerror(err); }

// All of `bytes` to `fd`; empty, or why not.
std::string WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Why(w < 0 ? errno : EIO);
    off += static_cast<size_t>(w);
  }
  return "";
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
    if (std::string why = WriteAll(fd_, bytes); !why.empty()) return why;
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
  const bool written = WriteAll(fd, bytes).empty();
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

constexpr const char* kPartSuffix = ".part";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The whole of `bytes` in `path`, replacing what it held; empty, or why not.
std::string WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Why(errno);
  const std::string why = WriteAll(fd, bytes);
  if (::close(fd) != 0 && why.empty()) return Why(errno);
  return why;
}

}  // namespace

void RunRead(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t length = RequiredLength(line.args, "length", address, "--address");
  CommandArgs args = line.args;
  // --resume takes a number (the resume limit) or the partial file to go on from.
  std::optional<std::string> part_in;
  if (auto v = args.Value("resume"); v && !ParseInteger(*v)) {
    part_in = *v;
    args.Erase("resume");
  }
  auto output = args.Value("output");
  if (part_in && !output) {
    if (!EndsWith(*part_in, kPartSuffix) || part_in->size() == std::string(kPartSuffix).size())
      throw UsageError("--resume " + Shown(*part_in) + ": give --output FILE for a partial file not named FILE.part");
    output = part_in->substr(0, part_in->size() - std::string(kPartSuffix).size());
  }
  const bool to_stdout = output && *output == "-";
  if (to_stdout && line.global.json) throw UsageError("--output - and --json would share standard output: give one");
  if (to_stdout && part_in) throw UsageError("--resume FILE.part needs --output FILE, not standard output");
  std::vector<uint8_t> have;
  if (part_in) {
    try {
      have = image::ReadFileBytes(*part_in);
    } catch (const image::ImageError& e) {
      throw UsageError(e.what());
    }
    if (static_cast<int64_t>(have.size()) > length) {
      throw UsageError(Shown(*part_in) + " holds " + std::to_string(have.size()) + " bytes, more than --length " +
                       std::to_string(length));
    }
  }
  std::unique_ptr<OutputFile> file;
  if (output && !to_stdout) file = std::make_unique<OutputFile>(*output);
  const ResilientOptions options = TransferOptions(args);
  const auto k = static_cast<int64_t>(have.size());
  const std::string part = output && !to_stdout ? *output + kPartSuffix : "";

  Session s(line.global);
  TB tb;
  // What came is kept for the next try: where, and the command that goes on.
  auto keep = [&]() -> std::string {
    if (part.empty()) return "";
    std::vector<uint8_t> all = have;
    all.insert(all.end(), tb.bytes().begin(), tb.bytes().end());
    if (const std::string failed = WriteWhole(part, all); !failed.empty())
      return "the " + std::to_string(all.size()) + " bytes read could not be kept in " + Shown(part) + ": " + failed;
    out.Set("kept", part);
    out.Set("resume_command", CommandWith(line.words, "resume", part));
    return "the " + std::to_string(all.size()) + " bytes read are kept in " + Shown(part);
  };
  try {
    ResilientResult r;
    if (length > k) {
      r = ResilientReadBlock(s, location, static_cast<int32_t>(address + k), static_cast<int32_t>(length - k), tb,
                             options);
    } else {
      tb = TB::Zeros(0);
    }
    FinishTransfer(s, r, static_cast<int32_t>(address + k), out);
  } catch (const TransferInterrupted& e) {
    const std::string kept = keep();
    throw TransferInterrupted(std::string(e.what()) + (kept.empty() ? "" : "; " + kept) +
                                  (part.empty() ? "" : "; go on with: " + CommandWith(line.words, "resume", part)),
                              k + e.confirmed, e.resume_address);
  } catch (ComponentFailure& e) {
    out.Set("confirmed", k + static_cast<int64_t>(tb.size()));
    const std::string kept = keep();
    if (!kept.empty()) e.failure.context += "; " + kept;
    if (!part.empty()) e.failure.next = CommandWith(line.words, "resume", part);
    throw;
  }
  std::vector<uint8_t> bytes = std::move(have);
  bytes.insert(bytes.end(), tb.bytes().begin(), tb.bytes().end());
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", static_cast<int64_t>(bytes.size()));
  if (k > 0) out.Set("resumed_from", address + k);
  if (to_stdout) {
    std::fflush(stdout);
    if (const std::string why = WriteAll(STDOUT_FILENO, bytes); !why.empty())
      throw LocalFailure("cannot write standard output: " + why);
  } else if (output) {
    if (const std::string why = file->Write(bytes); !why.empty()) {
      // The transfer succeeded: its bytes are not thrown away.
      const std::string kept = KeepElsewhere(bytes);
      out.Set("kept", kept);
      if (kept.empty()) {
        out.Block(HexDump(bytes, address));
        out.Set("hex", HexBytes(bytes.data(), bytes.size()));
      }
      throw LocalFailure("cannot write " + Shown(*output) + ": " + why + "; the " + std::to_string(bytes.size()) +
                         " bytes read are " + (kept.empty() ? "on stdout as a hex dump" : "kept in " + kept));
    }
    if (part_in) ::unlink(part_in->c_str());
    out.Line("read " + Counted(static_cast<int64_t>(bytes.size()), "byte") + " of location " +
             std::to_string(location) + " from " + HexAddress(address) + " into " + *output +
             (k > 0 ? " (" + std::to_string(k) + " of them from " + Shown(*part_in) + ")" : ""));
    out.Set("output", *output);
  } else {
    out.Block(HexDump(bytes, address));
    out.Set("hex", HexBytes(bytes.data(), bytes.size()));
  }
  s.Close();
}

}  // namespace brevlink::cli
