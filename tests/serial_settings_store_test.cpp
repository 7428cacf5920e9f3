// The per-user settings store and the port-number map that reads it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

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

TEST_F(SettingsStoreTest, UnparseableFileFailsAndIsLeftAlone) {
  SettingsStore::Put("User", "x", "1");
  for (const std::string& bad :
       {std::string("[User]\nCommunication Port 3\n"), std::string("[User\nk=v\n"), std::string("k=v\n\0\n", 6)}) {
    WriteFileText(file_, bad);
    EXPECT_EQ(ErrorOf([] { SettingsStore::Get("User", "k"); }), kErrSettingsUnreadable);
    EXPECT_EQ(ErrorOf([] { SettingsStore::Put("User", "Communication Port", "1"); }), kErrSettingsUnreadable);
    EXPECT_EQ(ReadFileText(file_), bad) << "never rewritten, never truncated";
  }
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
