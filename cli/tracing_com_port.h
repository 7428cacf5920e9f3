// The link with --trace: the ordinary serial port, which also writes every
// frame it sends ('>'), every byte block it hands to the protocol ('<') and
// the bytes a flushing send throws away ('x') on a stream, in hex, with the
// time since the link was made.
#pragma once

#include <cstdio>
#include <memory>

#include "protocol/protocole.h"
#include "serial/com_port.h"

namespace brevlink::cli {

class TracingComPort : public ComPort {
 public:
  // Times are counted from this call.
  void SetStream(std::FILE* out);

  int32_t ComEnvoi(TB& tb, bool Flush = true) override;
  TB GetInput(int32_t Size = 0) override;

 private:
  void Line(char direction, const TB& bytes);

  std::FILE* out_ = stderr;
  int64_t start_ms_ = 0;
};

// Puts a tracing port in place of `p`'s own (which is destroyed); call it
// before the port is opened.
void InstallTracing(Protocole& p, std::FILE* out);

}  // namespace brevlink::cli
