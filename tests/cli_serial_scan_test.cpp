/*
 * Checks serial device discovery against a throwaway directory tree, then checks how discovered
 * devices are matched to spare port numbers. The fixture builds the tree before its test and
 * deletes it afterwards, and the scan receives both roots as arguments, so the machine's own ports
 * play no part. The suggestion test touches no files: it passes hand-made device records straight
 * in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/port_suggestions.h"
#include "link/serial_scan.h"

namespace brevlink::cli {
namespace {

namespace fs = std::filesystem;

// A small sysfs and /dev: a real UART, a placeholder UART, a USB adapter with
// its ids, an ACM device without USB attributes, and a console.
class FakeSysfs : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; clearing the folder first drops leftovers of a run
    // that ended before TearDown.
    root_ = fs::path(testing::TempDir()) / ("cli_sysfs_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    sys_ = root_ / "sys";
    dev_ = root_ / "dev";
    const fs::path tty = sys_ / "class" / "tty";
    fs::create_directories(tty);
    fs::create_directories(dev_ / "serial" / "by-id");
    Tty("ttyS0", "4");
    Tty("ttyS1", "0");
    Tty("tty0", "");
    const fs::path usb = sys_ / "devices" / "usb1" / "1-1";
    const fs::path intf = usb / "1-1:1.0";
    fs::create_directories(intf / "ttyUSB0");
    Write(usb / "idVendor", "0403\n");
    Write(usb / "idProduct", "6001\n");
    Write(usb / "manufacturer", "FTDI\n");
    Write(usb / "product", "FT232R USB UART\n");
    Write(usb / "serial", "A12345\n");
    fs::create_directories(tty / "ttyUSB0");
    // The USB attributes lie two levels above this link's target, in 1-1, so the scan has to
    // follow the link and climb to find them.
    fs::create_directory_symlink(intf / "ttyUSB0", tty / "ttyUSB0" / "device");
    fs::create_directories(tty / "ttyACM0");
    // ttyS1 gets a node too, so only its type of 0 can keep it out of the results; tty0 gets
    // neither node nor type.
    for (const char* d : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"}) Write(dev_ / d, "");
    // The target is relative to by-id, so ../../ttyUSB0 leads to the ttyUSB0 node in the fake dev
    // folder.
    fs::create_symlink("../../ttyUSB0", dev_ / "serial" / "by-id" / "usb-FTDI_FT232R_A12345-if00-port0");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Tty(const std::string& name, const std::string& type) {
    fs::create_directories(sys_ / "class" / "tty" / name);
    if (!type.empty()) Write(sys_ / "class" / "tty" / name / "type", type + "\n");
  }
  // The temporary stream closes at the end of the statement, so the text is on file before a scan
  // reads it. The parent folder must already exist.
  static void Write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

  fs::path root_, sys_, dev_;
};

TEST_F(FakeSysfs, ListsRealSerialDevicesWithTheirUsbIdentity) {
  const auto found = ScanSerialDevices(sys_.string(), dev_.string());
  // Five tty entries leave three, in name order rather than creation order.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "ttyACM0");
  EXPECT_EQ(found[0].vendor_id, "");
  EXPECT_EQ(found[1].name, "ttyS0");
  EXPECT_EQ(found[1].path, (dev_ / "ttyS0").string());
  const SerialDevice& usb = found[2];
  EXPECT_EQ(usb.name, "ttyUSB0");
  // The files end in a newline; the expected values don't.
  EXPECT_EQ(usb.vendor_id, "0403");
  EXPECT_EQ(usb.product_id, "6001");
  EXPECT_EQ(usb.manufacturer, "FTDI");
  EXPECT_EQ(usb.product, "FT232R USB UART");
  EXPECT_EQ(usb.serial, "A12345");
  EXPECT_EQ(usb.by_id, (dev_ / "serial" / "by-id" / "usb-FTDI_FT232R_A12345-if00-port0").string());
}

TEST(CliSerialScan, AMissingSysfsGivesNothing) {
  EXPECT_TRUE(ScanSerialDevices("/nonexistent-sysfs", "/nonexistent-dev").empty());
}

}  // namespace
}  // namespace brevlink::cli

namespace brevlink::cli {
namespace {

std::string SameName(const std::string& p) { return p; }

TEST(CliPortSuggestions, UnmappedDevicesGetSpareNumbersInOrder) {
  SerialDevice uart{"ttyS0", "/dev/ttyS0", "", "", "", "", "", ""};
  SerialDevice ftdi{"ttyUSB0", "/dev/ttyUSB0", "0403", "6001", "FTDI", "FT232R", "A1", "/dev/serial/by-id/usb-FTDI-A1"};
  SerialDevice acm{"ttyACM0", "/dev/ttyACM0", "", "", "", "", "", ""};
  SerialDevice usb1{"ttyUSB1", "/dev/ttyUSB1", "", "", "", "", "", ""};
  // ttyS0 is already mapped and drops out. The others take 3 and 7 in the order given, the first
  // by its by-id path, the second, having none, by its plain path.
  const auto s = SuggestMappings({uart, ftdi, acm, usb1}, {"/dev/ttyS0"}, {3, 7}, SameName);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].device.name, "ttyUSB0");
  EXPECT_EQ(s[0].map, "BREVLINK_COM3=/dev/serial/by-id/usb-FTDI-A1");
  EXPECT_EQ(s[1].map, "BREVLINK_COM7=/dev/ttyACM0");
  EXPECT_EQ(s[2].device.name, "ttyUSB1");
  EXPECT_EQ(s[2].map, "");  // no number left
}

}  // namespace
}  // namespace brevlink::cli
