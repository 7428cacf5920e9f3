// The per-user settings store and the port-number map that reads it.
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "serial/network_options.h"
#include "serial/port_map.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"
#include "tests/support/error_of.h"
#include "tests/support/scoped_env.h"

namespace brevlink {
namespace {

using test::ReadFileText;
using test::WriteFileText;

using test::ErrorOf;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("cfg/Brevlink/settings.ini");
    env_.Set("BREVLINK_SETTINGS", file_);
  }
  test::TempDir dir_;
  test::ScopedEnv env_;
  std::string file_;
};

TEST_F(SettingsStoreTest, PathFollowsTheEnvironment) {
  EXPECT_EQ(SettingsStore::Path(), file_);
  env_.Set("BREVLINK_SETTINGS", std::nullopt);
  env_.Set("XDG_CONFIG_HOME", "/x/cfg");
  EXPECT_EQ(SettingsStore::Path(), "/x/cfg/Brevlink/settings.ini");
  env_.Set("XDG_CONFIG_HOME", std::nullopt);
  env_.Set("HOME", "/home/u");
  EXPECT_EQ(SettingsStore::Path(), "/home/u/.config/Brevlink/settings.ini");
}

TEST_F(SettingsStoreTest, MissingFileAndFolderAreCreatedOnWrite) {
  EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), std::nullopt);
  SettingsStore::Put("User", "Communication Port", "3");
  EXPECT_EQ(ReadFileText(file_), "[User]\nCommunication Port=3\n");
  EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), "3");
}

TEST_F(SettingsStoreTest, WriteKeepsOtherSectionsKeysAndComments) {
  SettingsStore::Put("User", "x", "1");  // creates the folder
  const std::string before =
      "; written by hand\n"
      "[Ports]\n"
      "COM3 = /dev/ttyUSB0\n"
      "\n"
      "[user]\n"
      "# keep me\n"
      "Communication Port = 2\n"
      "Other=7\n"
      "\n"
      "[Last]\n"
      "k=v";
  WriteFileText(file_, before);
  ::chmod(file_.c_str(), 0640);

  SettingsStore::Put("User", "Communication Port", "5");  // section and key in any case
  SettingsStore::Put("User", "ComPort Settings", "115200,n,8,1");
  SettingsStore::Put("New", "a", "b");
  EXPECT_EQ(ReadFileText(file_),
            "; written by hand\n"
            "[Ports]\n"
            "COM3 = /dev/ttyUSB0\n"
            "\n"
            "[user]\n"
            "# keep me\n"
            "Communication Port=5\n"
            "Other=7\n"
            "ComPort Settings=115200,n,8,1\n"
            "\n"
            "[Last]\n"
            "k=v\n"
            "\n"
            "[New]\n"
            "a=b\n");
  EXPECT_EQ(SettingsStore::Get("Ports", "COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(SettingsStore::Get("Last", "k"), "v");
  EXPECT_EQ(SettingsStore::Get("User", "Other"), "7");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
}

// The text a failing call raises, empty when it succeeds.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

// What the store cannot read is passed over, never a reason to refuse the
// whole file: a byte-order mark, a comment after a section header, free text
// anywhere. A rewrite keeps every line it does not understand byte for byte
// and puts the entry after the section's last key.
TEST_F(SettingsStoreTest, LinesItCannotReadArePassedOverAndKeptOnRewrite) {
  SettingsStore::Put("User", "x", "1");
  struct Case {
    std::string text;
    std::optional<std::string> port;  // what Get finds
    std::string after_put;            // the file after Put of Communication Port=4
  } cases[] = {
      {"\xEF\xBB\xBF[User]\r\nCommunication Port=3\r\n", "3", "\xEF\xBB\xBF[User]\r\nCommunication Port=4\r\n"},
      {"\xEF\xBB\xBF"
       "Communication Port=9\n[User]\nCommunication Port=3\n",
       "3",
       "\xEF\xBB\xBF"
       "Communication Port=9\n[User]\nCommunication Port=4\n"},
      {"[User] ; last port\nCommunication Port=3\n", "3", "[User] ; last port\nCommunication Port=4\n"},
      {"[User]\nwritten by hand, do not touch\nCommunication Port=3\n", "3",
       "[User]\nwritten by hand, do not touch\nCommunication Port=4\n"},
      {"[User]\nk=v\nfree text\n\n[Ports", std::nullopt, "[User]\nk=v\nCommunication Port=4\nfree text\n\n[Ports\n"},
      {std::string("[User]\nCommunication Port=3\n") + '\0' + " junk\n", "3",
       std::string("[User]\nCommunication Port=4\n") + '\0' + " junk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileText(file_, c.text);
    EXPECT_EQ(SettingsStore::Get("User", "Communication Port"), c.port);
    EXPECT_NO_THROW(SettingsStore::Check());
    SettingsStore::Put("User", "Communication Port", "4");
    EXPECT_EQ(ReadFileText(file_), c.after_put);
  }
}

// A value that is there but unusable is reported with the file and the line
// it is on.
TEST_F(SettingsStoreTest, AnUnusableNetworkValueIsNamedNotPassedOver) {
  SettingsStore::Put("User", "x", "1");
  WriteFileText(file_, "[Network]\nReplyTimeout=200\nConnectTimeout=banana\n");
  try {
    (void)NetworkOptions::Load();
    ADD_FAILURE() << "an unusable value was passed over";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), kErrSettingsUnreadable);
    EXPECT_EQ(std::string(e.what()), file_ + ", line 3: \"ConnectTimeout=banana\" is not a number from 1 to 600000");
  }
  WriteFileText(file_, "[Network]\nConnectTimeout=250\n");
  EXPECT_EQ(NetworkOptions::Load().connect_timeout_ms, 250);
}

TEST_F(SettingsStoreTest, WhereNamesTheFileAndTheLineOfAKey) {
  SettingsStore::Put("User", "x", "1");
  WriteFileText(file_, "; mine\n[Ports]\nCOM1=/dev/x\n[User]\nCommunication Port=abc\n");
  EXPECT_EQ(SettingsStore::Where("User", "Communication Port"), file_ + ", line 5");
  EXPECT_EQ(SettingsStore::Where("User", "Missing"), file_);
}

// A key of another section is not the key asked for: the port map would
// otherwise open a device the user never mapped.
TEST_F(SettingsStoreTest, LookupStaysInItsSection) {
  SettingsStore::Put("User", "x", "1");
  WriteFileText(file_, "[Ports]\nCOM1=/dev/one\n[Other]\nCOM2=/dev/elsewhere\n[ports]\nCOM3=/dev/three\n");
  EXPECT_EQ(SettingsStore::Get("Ports", "COM1"), "/dev/one");
  EXPECT_EQ(SettingsStore::Get("Ports", "COM2"), std::nullopt);
  EXPECT_EQ(SettingsStore::Get("Ports", "COM3"), "/dev/three");
  EXPECT_EQ(PortPath(2), "/dev/ttyS1");
  EXPECT_EQ(MessageOf([] { SettingsStore::Check(); }), "");
}

// A store that is no regular file: refused at once, never waited on.
TEST_F(SettingsStoreTest, FifoOrFolderAsStoreIsRefused) {
  SettingsStore::Put("User", "x", "1");
  const std::string fifo = dir_.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  env_.Set("BREVLINK_SETTINGS", fifo);
  EXPECT_EQ(ErrorOf([] { SettingsStore::Get("User", "k"); }), kErrSettingsUnreadable);
  EXPECT_EQ(MessageOf([] { SettingsStore::Check(); }), fifo + " is a FIFO, not a regular file");
  EXPECT_EQ(ErrorOf([] { SettingsStore::Put("User", "k", "v"); }), kErrSettingsUnreadable);
  env_.Set("BREVLINK_SETTINGS", dir_.path());
  EXPECT_EQ(MessageOf([] { SettingsStore::Check(); }), dir_.path() + " is a folder, not a regular file");
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails half way (here through the file-size limit, in a child
// so that the limit stays there) leaves the old file and nothing beside it.
TEST_F(SettingsStoreTest, FailedWriteLeavesNoTemporary) {
  SettingsStore::Put("User", "Communication Port", "3");
  const std::string before = ReadFileText(file_).value_or("");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of a signal
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(ErrorOf([] { SettingsStore::Put("User", "ComPort Settings", std::string(200, '9')); }) ==
                  kErrSettingsUnwritable
              ? 0
              : 1);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "the write must fail with 8061";
  EXPECT_EQ(ReadFileText(file_), before);
  EXPECT_EQ(FilesIn(dir_.File("cfg/Brevlink")), std::vector<std::string>{"settings.ini"});
}

// Temporaries that killed writers left are removed by the next write; one a
// live writer holds, and names of other patterns, stay.
TEST_F(SettingsStoreTest, NextWriteRemovesStaleTemporaries) {
  SettingsStore::Put("User", "x", "1");
  const std::string folder = dir_.File("cfg/Brevlink");
  for (const char* name :
       {"settings.ini.a1B2c3", "settings.ini.ZZZZZZ", "settings.ini.bak", "settings.ini.held00", "other.ini.a1B2c3"})
    WriteFileText(folder + "/" + name, "partial");
  const int held = ::open((folder + "/settings.ini.held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  SettingsStore::Put("User", "x", "2");
  ::close(held);
  EXPECT_EQ(FilesIn(folder),
            (std::vector<std::string>{"other.ini.a1B2c3", "settings.ini", "settings.ini.bak", "settings.ini.held00"}));
  EXPECT_EQ(SettingsStore::Get("User", "x"), "2");
}

TEST_F(SettingsStoreTest, UnwritableStoreFailsClearly) {
  WriteFileText(dir_.File("plain"), "not a folder");
  env_.Set("BREVLINK_SETTINGS", dir_.File("plain/settings.ini"));
  EXPECT_EQ(ErrorOf([] { SettingsStore::Put("User", "k", "v"); }), kErrSettingsUnwritable);
  env_.Set("BREVLINK_SETTINGS", dir_.path());  // a folder is no store
  EXPECT_EQ(ErrorOf([] { SettingsStore::Get("User", "k"); }), kErrSettingsUnreadable);
  EXPECT_EQ(ReadFileText(dir_.File("plain")), "not a folder");
}

TEST_F(SettingsStoreTest, PortNumbersMapThroughEnvironmentThenStoreThenTtyS) {
  SettingsStore::Put("Ports", "COM2", "/dev/from-store");
  env_.Set("BREVLINK_COM2", std::nullopt);
  env_.Set("BREVLINK_COM4", std::nullopt);
  EXPECT_EQ(PortPath(2), "/dev/from-store");
  env_.Set("BREVLINK_COM2", "/dev/from-env");
  EXPECT_EQ(PortPath(2), "/dev/from-env");
  EXPECT_EQ(PortPath(4), "/dev/ttyS3");
  EXPECT_EQ(PortPath(1), "/dev/ttyS0");
  EXPECT_EQ(ErrorOf([] { PortPath(0); }), kErrSerialInvalidPort);
  EXPECT_EQ(ErrorOf([] { PortPath(-1); }), kErrSerialInvalidPort);
}

}  // namespace
}  // namespace brevlink
