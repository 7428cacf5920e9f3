/*
 * Loads an image from a path or from standard input and picks the reader by the content, not by
 * the file's name. LoadImage takes the whole input into memory, DetectFormat looks at the magic
 * bytes or the first line that is not blank, and ParseImage passes the bytes on or wraps them as
 * one raw region. Since later lines play no part in the choice, damage there is left to the chosen
 * reader and does not turn the file into a raw image.
 */
#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/elf.h"
#include "image/intel_hex.h"
#include "image/srecord.h"

namespace brevlink::image {

namespace {

bool IsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The first line without blanks around it, at most a record's length.
std::span<const uint8_t> FirstLine(std::span<const uint8_t> c) {
  size_t b = 0;
  while (b < c.size() && (c[b] == ' ' || c[b] == '\t' || c[b] == '\r' || c[b] == '\n')) ++b;
  // A longer line is judged by its first 1024 bytes, so a large binary without line breaks is not
  // scanned to its end.
  size_t e = b;
  while (e < c.size() && e - b < 1024 && c[e] != '\r' && c[e] != '\n') ++e;
  while (e > b && (c[e - 1] == ' ' || c[e - 1] == '\t')) --e;
  return c.subspan(b, e - b);
}

// False when nothing follows `from`: a first line of just ":" or "S1" is not taken for a record,
// and the content counts as raw.
bool HexAfter(std::span<const uint8_t> line, size_t from) {
  if (line.size() <= from) return false;
  for (size_t i = from; i < line.size(); ++i)
    if (!IsHexDigit(line[i])) return false;
  return true;
}

std::string KindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

}  // namespace

Format DetectFormat(std::span<const uint8_t> c) {
  if (LooksLikeElf(c)) return Format::kElf;
  const auto line = FirstLine(c);
  if (!line.empty() && line[0] == ':' && HexAfter(line, 1)) return Format::kIntelHex;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && HexAfter(line, 2))
    return Format::kSRecord;
  return Format::kRaw;
}

Image ParseImage(std::span<const uint8_t> content, const std::string& file, uint64_t raw_address) {
  switch (DetectFormat(content)) {
    case Format::kElf:
      return ParseElf(content, file);
    case Format::kIntelHex:
      return ParseIntelHex(content, file);
    case Format::kSRecord:
      return ParseSRecord(content, file);
    case Format::kRaw:
      break;
  }
  Image image;
  // Empty content gives an image without regions, not one with an empty region.
  if (!content.empty()) image.regions.push_back({raw_address, std::vector<uint8_t>(content.begin(), content.end())});
  // A sum below its start has wrapped: 0x20 bytes at 0xFFFFFFFFFFFFFFF0 would end at 0x10. An end
  // of exactly 2^64 wraps to 0 and is refused too.
  if (raw_address + content.size() < raw_address)
    throw ImageError(file, "", "the bytes pass the end of the address range");
  return image;
}

std::string ShownPath(const std::string& path) { return path == "-" ? "standard input" : path; }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const std::string name = ShownPath(path);
  const bool in = path == "-";
  const int fd = in ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The error number is handed in as a value, because close may change errno before the message is
  // built. Standard input is left open.
  auto fail = [&](int err) {
    if (!in && fd >= 0) ::close(fd);
    throw ImageError(name, "", std::string("cannot read: ") + std::strerror(err));
  };
  if (fd < 0) fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  std::vector<uint8_t> bytes;
  // The reported size only saves reallocations; the loop below counts what it really reads, as the
  // file may change meanwhile.
  if (S_ISREG(st.st_mode)) bytes.reserve(std::min(kMaxFileBytes + 1, static_cast<size_t>(st.st_size)));
  uint8_t buf[65536];
  while (bytes.size() <= kMaxFileBytes) {
    // Asks for at most one byte past the limit. That is enough to tell a file of exactly 16 MiB,
    // which is accepted, from a longer one, and it stops a stream that never ends.
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, kMaxFileBytes + 1 - bytes.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail(errno);
    if (r == 0) break;
    bytes.insert(bytes.end(), buf, buf + r);
  }
  if (!in) ::close(fd);
  if (bytes.size() > kMaxFileBytes) {
    const std::string limit = std::to_string(kMaxFileBytes >> 20) + " MiB";
    throw ImageError(name, "",
                     S_ISREG(st.st_mode) ? "a file of more than " + limit + ", more than a device holds"
                                         : KindOf(st.st_mode) + " that gives more than " + limit +
                                               "; write a regular file, or a stream that ends");
  }
  return bytes;
}

Image LoadImage(const std::string& path, uint64_t raw_address) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return ParseImage(bytes, ShownPath(path), raw_address);
}

}  // namespace brevlink::image
