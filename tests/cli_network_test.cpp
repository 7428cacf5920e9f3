// The tool through a real ser2net on the loopback address: a command and its
// trace by --device URL, the reason of a failed connection, and the ports
// list, which connects to network ports only with --scan.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "cli/app.h"
#include "sim/pty_simulator.h"
#include "sim/ser2net_server.h"
#include "tests/support/scoped_env.h"

namespace brevlink::cli {
namespace {

struct Ran {
  int status;
  std::string out, err;
};

std::string Text(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

// In process; the trace goes to the process's standard error, which is taken
// into `err` too for the length of the run.
Ran Tool(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(err), 2);
  const int status = Run(args, out, err);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return {status, Text(out), Text(err)};
}

uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(CliNetwork, CommandsTraceFailuresAndPortsThroughSer2Net) {
  if (!sim::Ser2NetServer::Available())
    GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  test::TempDir dir;
  test::ScopedEnv env;
  env.Set("BREVLINK_SETTINGS", dir.File("settings.ini"));
  env.Set("BREVLINK_COM99", std::nullopt);  // the tool maps --device there
  for (int n = 1; n <= 20; ++n) env.Set("BREVLINK_COM" + std::to_string(n), dir.File("absent" + std::to_string(n)));
  sim::PtySimulator device;
  device.Start();
  sim::Ser2NetServer server({device.slave_path()}, sim::Ser2NetServer::Accepter::Rfc2217);

  Ran r = Tool({"--device", server.url(), "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Brevlink ZRP device simulator"), std::string::npos) << r.out;
  // The same frames as on a local port: the telnet layer is below the trace.
  r = Tool({"--device", server.url(), "--trace", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" >  13  AA 00 01 41 00 00 00 00 03 01 96 40 55\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" <  16  AA 00 04 41 "), std::string::npos) << r.err;

  const std::string nobody = "socket://127.0.0.1:" + std::to_string(ClosedPort());
  r = Tool({"--device", nobody, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x80042001"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;

  env.Set("BREVLINK_COM7", server.url());
  env.Set("BREVLINK_COM8", nobody);
  r = Tool({"ports"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM7  " + server.url()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not probed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("free"), std::string::npos) << "nothing was connected to: " << r.out;
  r = Tool({"ports", "--scan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("COM7  " + server.url()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("free"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no answer"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not probed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace brevlink::cli
