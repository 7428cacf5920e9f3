// A real ser2net (the Debian package) in front of simulated devices, for
// tests and benchmarks: run as a child process on the loopback address, with
// a configuration file in a temporary folder of its own, one TCP port per
// device path, each with the telnet/RFC 2217 accepter or the raw one.
// Stopped (or killed) with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::sim {

class Ser2NetServer {
 public:
  enum class Accepter { Rfc2217, Raw };

  static constexpr const char* kProgram = "/usr/sbin/ser2net";
  // Whether ser2net is installed; tests skip without it.
  static bool Available();
  // `n` loopback ports free a moment ago, all different; throws
  // std::runtime_error when the system has not as many.
  static std::vector<uint16_t> FreePorts(size_t n);

  // Starts serving `devices` and returns once every port listens; throws
  // std::runtime_error (with ser2net's output) when it does not come up.
  Ser2NetServer(const std::vector<std::string>& devices, Accepter accepter);
  ~Ser2NetServer();
  Ser2NetServer(const Ser2NetServer&) = delete;
  Ser2NetServer& operator=(const Ser2NetServer&) = delete;

  uint16_t port(size_t i = 0) const { return ports_[i]; }
  // The device name that reaches device i: "rfc2217://127.0.0.1:P" or
  // "socket://127.0.0.1:P".
  std::string url(size_t i = 0) const;
  // Kills the server at once (SIGKILL), as a crash or a pulled cable would
  // end it: every connection is closed by the kernel.
  void Kill();
  // What ser2net wrote on its standard output and error.
  std::string Log() const;

 private:
  void Stop();
  // Removes the folder and throws std::runtime_error (the constructor's way out).
  [[noreturn]] void Fail(const std::string& why);
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  Accepter accepter_;
  std::vector<uint16_t> ports_;
  pid_t pid_ = -1;
};

}  // namespace brevlink::sim
