// A firmware image as the device sees it: regions of bytes at addresses.
// Whatever lies between two regions is not part of the image and is left as
// it is on the device. Regions are sorted by address, never overlap, and two
// that touch are one region.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevlink::image {

enum class Format { kRaw, kIntelHex, kSRecord, kElf };

// "raw", "ihex", "srec", "elf": the names the tool and the module show.
const char* FormatName(Format f);

struct Region {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
  uint64_t end() const { return address + bytes.size(); }  // one past the last byte
};

struct Image {
  Format format = Format::kRaw;
  std::vector<Region> regions;

  uint64_t size() const;  // bytes in all regions
  // Adds `offset` to every address; a region pushed past the 64-bit range is
  // refused with ImageError.
  void Shift(int64_t offset, const std::string& name);
};

// A file that is not a well-formed image: which file, where in it ("line 7",
// "segment 2", or empty for the whole file) and why.
class ImageError : public std::runtime_error {
 public:
  ImageError(const std::string& file, const std::string& where, const std::string& why)
      : std::runtime_error(file + (where.empty() ? "" : ", " + where) + ": " + why),
        file_(file),
        where_(where),
        why_(why) {}
  const std::string& file() const { return file_; }
  const std::string& where() const { return where_; }
  const std::string& why() const { return why_; }

 private:
  std::string file_, where_, why_;
};

}  // namespace brevlink::image
