// A pseudo-terminal pair for tests of the serial link: the slave's path is
// what a port number is mapped to; the test plays the far end on the master.
// The master is non-blocking; reads wait in poll() with a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brevlink::test {

class PtyPair {
 public:
  PtyPair();  // fails the test (and throws) when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_; }

  // Writes every byte to the far end (waiting for room as needed).
  void Write(const std::vector<uint8_t>& bytes);
  // Reads until `n` bytes came or `timeout` passed; returns what came.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything the far end holds right now, without waiting.
  std::vector<uint8_t> ReadAvailable();
  // Closes the far end: the slave side is hung up, as a pulled device is.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace brevlink::test
