// A small host on the library's Link: it opens a port, writes a block to the
// device, reads it back, prints how the line did and the device's status
// report, and closes the port (which remembers a port number as the last
// used).
//
//   brevlink-link-example PORT|PATH [--trace]
//
// PORT is a port number (BREVLINK_COM<PORT>=/dev/ttyUSB0 maps it onto a
// device, see docs/ports.md); PATH a device path or a URL
// (rfc2217://host:port). --trace prints every frame on stderr. Exit status
// 0 when the block came back intact.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--trace") != 0)) {
    std::fprintf(stderr, "usage: %s PORT|PATH [--trace]\n", argv[0]);
    return 2;
  }
  const std::string where = argv[1];
  brevlink::LinkOptions options;
  if (where.find_first_not_of("0123456789") == std::string::npos) {
    options.port = std::stoll(where);
  } else {
    options.path = where;
  }
  if (argc == 3) options.trace = brevlink::TraceTo(stderr);
  try {
    brevlink::Link link(options);
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    const brevlink::TB block(bytes);

    // Transfers report how they ended instead of throwing: a failed one
    // still says how far it got.
    const brevlink::ResilientResult w = link.Write(1, 0x1000, block, 0xFFFF, {});
    if (const auto end = link.Conclude(w, 0x1000); end.failure) throw brevlink::ComponentFailure(*end.failure);
    brevlink::TB back;
    const brevlink::ResilientResult r = link.Read(1, 0x1000, 4096, back, {});
    const brevlink::TransferEnd end = link.Conclude(r, 0x1000);
    if (end.failure) throw brevlink::ComponentFailure(*end.failure);
    std::printf("%s\n", end.summary.c_str());

    // The device's commands throw ComponentFailure when they fail.
    for (const std::string& line : link.Status().lines) std::printf("%s\n", line.c_str());
    link.Close();
    const bool same = back.bytes() == block.bytes();
    std::printf("%s\n", same ? "the block came back intact" : "the block came back different");
    return same ? 0 : 1;
  } catch (const brevlink::ComponentFailure& e) {
    std::fprintf(stderr, "%s", brevlink::FormatFailure(e.failure).c_str());
    return 1;
  } catch (const brevlink::RateRefused& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
