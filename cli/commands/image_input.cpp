/*
 * Turns the file operands of a command into byte regions with device addresses, and rebuilds a
 * command line that the user can repeat. Each file is read, parsed, shifted by --offset and
 * checked against the highest address; then the regions of all files are sorted together and
 * checked for overlap. Bad input leaves as UsageError, so a caller gets either the complete list
 * or none. Trimming the list from the front relies on that sorted order.
 */
#include "cli/commands/image_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "cli/commands/option_values.h"
#include "cli/numbers.h"
#include "cli/usage_error.h"
#include "image/image_file.h"
#include "link/hex_dump.h"

namespace brevlink::cli {

namespace {

const char* FormatLabel(image::Format f) {
  switch (f) {
    case image::Format::kIntelHex:
      return "an Intel HEX file";
    case image::Format::kSRecord:
      return "an S-record file";
    case image::Format::kElf:
      return "an ELF file";
    case image::Format::kRaw:
      break;
  }
  return "a raw binary";
}

struct Operand {
  std::string path;
  std::optional<int64_t> at;  // FILE@A
};

// FILE@A when what follows the last @ is a number; else the whole is a path.
Operand Split(const std::string& operand) {
  const auto at = operand.rfind('@');
  if (at != std::string::npos && at > 0) {
    if (auto n = ParseInteger(operand.substr(at + 1))) return {operand.substr(0, at), *n};
  }
  return {operand, std::nullopt};
}

}  // namespace

std::vector<PlacedRegion> PlaceImages(const CommandArgs& args, int64_t max_address) {
  const auto address = args.Value("address");
  const int64_t offset = OptionalNumber(args, "offset", -(int64_t{1} << 40), int64_t{1} << 40, 0);
  std::vector<PlacedRegion> placed;
  bool address_used = false;
  // Standard input can be read to its end just once. Comparing the split path catches "-@0x100" as
  // well as a plain "-".
  if (std::count_if(args.operands().begin(), args.operands().end(),
                    [](const std::string& o) { return Split(o).path == "-"; }) > 1)
    throw UsageError("standard input (-) can be given once");
  for (const std::string& operand : args.operands()) {
    const Operand o = Split(operand);
    const std::string name = image::ShownPath(o.path);
    image::Image img;
    try {
      const std::vector<uint8_t> bytes = image::ReadFileBytes(o.path);
      const image::Format format = image::DetectFormat(bytes);
      int64_t base = 0;
      if (format == image::Format::kRaw) {
        // An address in the operand wins over --address and leaves address_used as it was.
        if (o.at) {
          base = *o.at;
        } else if (address) {
          base = ParseNumberArg("--address", *address, 0, kTopAddress);
          address_used = true;
        } else {
          throw UsageError(name + " is a raw binary: give its address with --address A or as " + o.path + "@A");
        }
        if (base < 0 || base > kTopAddress) {
          throw UsageError(operand + ": the address " + std::to_string(base) + " is out of range 0 to 65535");
        }
      } else if (o.at) {
        throw UsageError(name + " is " + FormatLabel(format) +
                         " with addresses of its own: @A does not apply (move it with --offset N)");
      }
      img = image::ParseImage(bytes, name, static_cast<uint64_t>(base));
      img.format = format;
      img.Shift(offset, name);
    } catch (const image::ImageError& e) {
      throw UsageError(e.what());
    }
    for (image::Region& r : img.regions) {
      // Capped before the cast, because an unsigned address of 2^63 or more would turn negative
      // and slip under the limit. For 512 bytes at 0xFF00 with a limit of 0xFFFF, end - 1 is
      // 0x100FF, so the region is refused with room for 256 bytes.
      const auto end = static_cast<int64_t>(std::min<uint64_t>(r.end(), uint64_t{1} << 62));
      if (r.address > static_cast<uint64_t>(max_address) || end - 1 > max_address) {
        const int64_t start = static_cast<int64_t>(std::min<uint64_t>(r.address, uint64_t{1} << 62));
        const int64_t room = std::max<int64_t>(0, max_address + 1 - start);
        throw UsageError(name + ": " + std::to_string(r.bytes.size()) + " bytes from " + HexAddress(start) +
                         " do not fit below --max-address " + HexAddress(max_address) + " (room for " +
                         std::to_string(room) + " bytes from there)");
      }
      placed.push_back({name, img.format, static_cast<int64_t>(r.address), std::move(r.bytes)});
    }
  }
  // An --address that no raw file took is refused and not silently ignored.
  if (address && !address_used) {
    throw UsageError(
        "--address is for a raw binary file; these files have addresses of their own: move them with "
        "--offset N");
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const PlacedRegion& a, const PlacedRegion& b) { return a.address < b.address; });
  // After sorting, comparing neighbours is enough: if each region ends before the next begins, no
  // two can overlap.
  for (size_t i = 1; i < placed.size(); ++i) {
    const PlacedRegion& a = placed[i - 1];
    const PlacedRegion& b = placed[i];
    if (b.address < a.end()) {
      throw UsageError(a.file + " and " + b.file + " overlap from " + HexAddress(b.address) + " to " +
                       HexAddress(std::min(a.end(), b.end()) - 1) + ": nothing was sent");
    }
  }
  return placed;
}

// Counts bytes through the regions in order, ignoring the gaps between them. With 100 bytes at 0
// and 50 at 0x0200, a skip of 120 drops the first region and leaves 30 bytes at 0x0214. A skip of
// the total or more empties the list.
void SkipBytes(std::vector<PlacedRegion>& regions, int64_t skip) {
  auto it = regions.begin();
  while (skip > 0 && it != regions.end()) {
    const auto n = static_cast<int64_t>(it->bytes.size());
    // A region used up exactly is removed too, so no empty one remains.
    if (skip >= n) {
      skip -= n;
      it = regions.erase(it);
      continue;
    }
    it->bytes.erase(it->bytes.begin(), it->bytes.begin() + skip);
    it->address += skip;
    skip = 0;
  }
}

namespace {
std::string Quoted(const std::string& w) {
#ifdef _WIN32
  // A Windows console's quoting: double quotes, and a backslash is a plain
  // character there (paths are full of them).
  const bool bare = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_@+=:,./-\\").find(c) != std::string_view::npos;
  });
  if (bare) return w;
  std::string dq = "\"";
  for (char c : w) dq += c == '"' ? std::string("\\\"") : std::string(1, c);
  return dq + "\"";
#else
  const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
  if (plain) return w;
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}
}  // namespace

// Drops earlier uses of the option in both spellings, then inserts the new value. The words read
// --address 1 f.bin with address and 2 give "brevlink read f.bin --address 2". The option must be
// one that takes a value, since the word after it is dropped too.
std::string CommandWith(const std::vector<std::string>& words, const std::string& name, const std::string& value) {
  const std::string option = "--" + name;
  std::vector<std::string> kept;
  // Without a "--" this stays at the original word count, which can exceed what is kept; the min
  // at the insertion brings it back to the end.
  size_t operands_from = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      operands_from = kept.size();
      // From "--" on, words are operands and are copied even if they look like the option.
      for (; i < words.size(); ++i) kept.push_back(words[i]);
      break;
    }
    if (words[i] == option) {
      ++i;  // and its value
      continue;
    }
    if (words[i].rfind(option + "=", 0) == 0) continue;
    kept.push_back(words[i]);
  }
  // The option goes before a "--" that ends the options.
  kept.insert(kept.begin() + static_cast<long>(std::min(operands_from, kept.size())), {option, value});
  std::string out = "brevlink";
  for (const auto& w : kept) {
    out += ' ';
    out += Quoted(w);
  }
  return out;
}

}  // namespace brevlink::cli
