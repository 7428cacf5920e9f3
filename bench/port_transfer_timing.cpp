// brevlink-port-timing PORT BAUD [REPEATS]: 64 KiB written to a device on
// port PORT and read back, with late checking, through the component alone
// (no tool around it); prints the best time of each direction over REPEATS
// runs (default 3) and the bytes per second. Built for Linux and for
// Windows, so that scripts/bench-windows.sh can set the Windows build under
// Wine beside the Linux build on the same simulator.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "transfer/extend_protocole.h"

using brevlink::Protocole;
using brevlink::TB;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT BAUD [REPEATS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<int16_t>(std::atoi(argv[1]));
  const int32_t baud = std::atoi(argv[2]);
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  constexpr int32_t kBytes = 65536;

  std::vector<uint8_t> bytes(kBytes);
  std::mt19937 rng(12345);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const TB data(bytes);

  auto p = Protocole::Create();
  p->LateAnswerAllowed(true);
  p->Com->LetComPort(port);
  if (p->Com->GetComPort() == 0) {
    std::fprintf(stderr, "port %d cannot be opened\n", port);
    return 1;
  }
  p->Com->BaudRate(baud);
  double best_write = 1e9, best_read = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (p->Extend->CopyTBToZRPData(1, 0, data, 0xFFFF, false, 1) != 0) return 1;
    const auto t1 = std::chrono::steady_clock::now();
    TB back;
    if (p->Extend->CopyZRPDataToTB(back, 1, 0, kBytes, false, 1) != 0) return 1;
    const auto t2 = std::chrono::steady_clock::now();
    if (back.bytes() != bytes) {
      std::fprintf(stderr, "the bytes read back differ\n");
      return 1;
    }
    best_write = std::min(best_write, std::chrono::duration<double>(t1 - t0).count());
    best_read = std::min(best_read, std::chrono::duration<double>(t2 - t1).count());
  }
  p->Com->ComClose();
  std::printf("write %.4f s %.0f B/s read %.4f s %.0f B/s\n", best_write, kBytes / best_write, best_read,
              kBytes / best_read);
  p->Destroy();
  return 0;
}
