// The files of write and compare: each operand FILE or FILE@A read in any of
// the image formats, placed at its addresses (the file's own, moved by
// --offset; a raw binary's from @A or --address), checked against the room
// below --max-address and against each other, all before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "image/image.h"

namespace brevlink::cli {

// One region of one file, where it goes on the device.
struct PlacedRegion {
  std::string file;  // as named in messages ("standard input" for -)
  image::Format format = image::Format::kRaw;
  int64_t address = 0;
  std::vector<uint8_t> bytes;
  int64_t end() const { return address + static_cast<int64_t>(bytes.size()); }
};

// The regions of every operand, sorted by address. A file that cannot be
// read or is malformed, an address missing or refused, a region past
// `max_address` or two that overlap throw UsageError.
std::vector<PlacedRegion> PlaceImages(const CommandArgs& args, int64_t max_address);

// Leaves out the first `skip` bytes of the regions, in address order.
void SkipBytes(std::vector<PlacedRegion>& regions, int64_t skip);

// The command line as given, with `--name VALUE` (or `--name=VALUE`) in
// place of any given before, quoted for a POSIX shell: the command that goes
// on after a failure.
std::string CommandWith(const std::vector<std::string>& words, const std::string& name, const std::string& value);

}  // namespace brevlink::cli
