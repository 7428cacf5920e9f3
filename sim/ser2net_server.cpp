/*
 * Runs ser2net as a child process and decides from the kernel's own records when it is serving.
 * The constructor picks ports, writes the configuration, spawns the program and polls until the
 * child itself holds each chosen port. A failure found once the folder exists ends in Fail,
 * because a constructor that throws gets no destructor call to clean up. The process id is the
 * shared state: a positive value means a child to signal and reap, while -1 turns Stop and Kill
 * into no-ops.
 */
#include "sim/ser2net_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brevlink::sim {

namespace {

// The loopback ports in LISTEN state that process `pid` holds, from the
// kernel's table and the process's own descriptors: a port that another
// program took before ser2net could bind it does not count.
std::set<uint16_t> ListeningIn(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code ec;
  // If the folder cannot be opened, for instance because the process has gone, the loop has
  // nothing to visit and the result stays empty, which the constructor reads as not listening yet.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // A link reads like socket:[48213]. The prefix takes 8 characters and the closing bracket one,
    // so 14 characters leave 5: the inode 48213.
    if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::set<uint16_t> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket. An address such as 0100007F:1F90 has eight hex digits and a
    // colon before the port, hence index 9; 1F90 is 8080. The inode ties the entry to this
    // process.
    if (state == "0A" && local.size() > 9 && sockets.count(inode) != 0)
      out.insert(static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return out;
}

}  // namespace

bool Ser2NetServer::Available() { return ::access(kProgram, X_OK) == 0; }

std::vector<uint16_t> Ser2NetServer::FreePorts(size_t n) {
  // Each probe stays bound until all are chosen, so that the kernel cannot
  // hand the same port out twice.
  std::vector<int> probes;
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < n; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, so the kernel chooses one and getsockname reads it back.
    // A socket that fails here is not in probes yet and is closed on the spot.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      break;
    }
    probes.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (const int fd : probes) ::close(fd);
  if (ports.size() != n) throw std::runtime_error("no free loopback ports for ser2net");
  return ports;
}

Ser2NetServer::Ser2NetServer(const std::vector<std::string>& devices, Accepter accepter) : accepter_(accepter) {
  char dir[] = "/tmp/brevlink-ser2net-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("cannot make a folder for ser2net");
  dir_ = dir;
  std::string yaml = "%YAML 1.1\n---\n";
  try {
    ports_ = FreePorts(devices.size());
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    yaml += "connection: &c" + std::to_string(i) + "\n";
    yaml += std::string("  accepter: ") + (accepter == Accepter::Rfc2217 ? "telnet(rfc2217)," : "") + "tcp,127.0.0.1," +
            std::to_string(ports_[i]) + "\n";
    yaml += "  connector: serialdev," + devices[i] + ",115200n81,local\n";
    yaml += "  options:\n    max-connections: 1\n    mdns: false\n    chardelay: false\n";
  }
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before ser2net starts reading it.
  std::ofstream(File("ser2net.yaml")) << yaml;

  const std::string config = File("ser2net.yaml");
  const std::string pid_file = File("ser2net.pid");
  const std::string log = File("ser2net.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of descriptor 1: standard error becomes a copy of it, and both streams
  // end up in the one log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // -n: in the foreground, as our child; -u: no UUCP lock files.
  const char* argv[] = {kProgram, "-n", "-u", "-c", config.c_str(), "-P", pid_file.c_str(), nullptr};
  const int rc = posix_spawn(&pid_, kProgram, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    Fail(std::string("cannot start ") + kProgram);
  }
  // ser2net gives no sign when it is ready: watch the kernel's table of
  // listening sockets (a probe connection would open the device).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::set<uint16_t> listening = ListeningIn(pid_);
    bool all = true;
    // With an empty device list this stays true and the constructor returns on the first pass.
    for (uint16_t p : ports_) all = all && listening.count(p) != 0;
    if (all) return;
    int status = 0;
    const bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      // An exited child was reaped by the waitpid above, so its id may be reused; -1 keeps Kill
      // from signalling a stranger. Log is read while the message is built, before Fail deletes
      // the file.
      if (exited) pid_ = -1;
      Kill();
      Fail("ser2net did not come up: " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Ser2NetServer::~Ser2NetServer() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Ser2NetServer::Fail(const std::string& why) {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  throw std::runtime_error(why);
}

void Ser2NetServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid gives 0 while the child still runs; its id (now reaped) or an error ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Ser2NetServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The child is reaped at this point. Clearing the id lets the destructor run after an explicit
  // Kill without signalling again.
  pid_ = -1;
}

std::string Ser2NetServer::url(size_t i) const {
  return std::string(accepter_ == Accepter::Rfc2217 ? "rfc2217://" : "socket://") +
         "127.0.0.1:" + std::to_string(ports_[i]);
}

std::string Ser2NetServer::Log() const {
  std::ifstream in(File("ser2net.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brevlink::sim
