// A small host of the Brevlink component: it opens a port, writes a block to
// the device and reads it back, with its own progress sink and its own error
// object.
//
//   brevlink-host-example PORT
//
// PORT is a port number; BREVLINK_COM<PORT>=/dev/ttyUSB0 maps it onto a
// device (see docs/ports.md). Exit status 0 when the block came back intact.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/protocole.h"
#include "serial/com_port.h"
#include "shell/dispatch.h"
#include "transfer/extend_protocole.h"

using brevlink::Args;
using brevlink::HostObject;
using brevlink::Protocole;
using brevlink::TB;
using brevlink::Variant;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<int16_t>(std::atoi(argv[1]));

  // The error object: every failure of the component arrives here as
  // Error.SetError(source, number, description). What it returns is the
  // status the failing operation returns; returning the number keeps it a
  // failure.
  auto error = HostObject::Make();
  error->Method("SetError", [](Args a) {
    const int32_t number = a[1].ToInt32();
    std::fprintf(stderr, "\nerror 0x%08X (%d) %s\n", static_cast<unsigned>(number), number, a[2].ToString().c_str());
    return Variant(number);
  });
  auto host = HostObject::Make();
  host->Property("Error", [error] { return Variant(error); });

  // The progress sink: an object and the name of the method that receives
  // each percentage.
  auto sink = HostObject::Make();
  sink->Method("Progress", [](Args a) {
    std::fprintf(stderr, "\r%5.1f %%", a[0].ToDouble());
    return Variant();
  });

  auto p = Protocole::Create();
  p->Upgrade(host);
  p->LateAnswerAllowed(true);  // large blocks keep the line busy
  p->Com->LetComPort(port);
  if (p->Com->GetComPort() == 0) {
    p->Com->ComOpen();  // reports why the port cannot be opened
    return 1;
  }
  p->Com->BaudRate(115200);
  p->ProgressEnter(sink, "Progress");

  // 4 KiB of a pattern into location 1 from address 0x1000, then back.
  TB block = TB::Zeros(4096);
  for (int i = 0; i < block.Count(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  int32_t status = p->Extend->CopyTBToZRPData(1, 0x1000, block, 0xFFFF, false);
  TB back;
  if (status == 0) status = p->Extend->CopyZRPDataToTB(back, 1, 0x1000, block.Count(), false);
  std::fputc('\n', stderr);

  p->ProgressLeave();
  p->Com->ComClose();  // also remembers the port for next time
  p->Destroy();
  if (status != 0) return 1;
  if (!(back == block)) {
    std::fprintf(stderr, "the block came back different\n");
    return 1;
  }
  std::printf("wrote and read back %d bytes\n", block.Count());
  return 0;
}
