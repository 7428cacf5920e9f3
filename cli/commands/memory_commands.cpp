// read, write and move: device memory in blocks of any length.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/commands/commands.h"
#include "cli/commands/option_values.h"
#include "cli/commands/transfers.h"
#include "cli/hex_dump.h"
#include "cli/outcome.h"
#include "cli/session.h"
#include "transfer/extend_protocole.h"

namespace brevlink::cli {

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError("cannot read " + path);
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  o.close();
  if (!o) throw UsageError("cannot write " + path);
}

std::string Hex4(int64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<long long>(v));
  return buf;
}

}  // namespace

int32_t ReadBlock(Session& s, uint8_t location, int32_t address, int32_t length, TB& tb) {
  Session::ProgressScope progress(s, "read", length);
  // Plain addresses: the tool does not go through the device's virtual table.
  return s.p().Extend->CopyZRPDataToTB(tb, location, address, length, false, 1);
}

int32_t WriteBlock(Session& s, uint8_t location, int32_t address, const TB& tb, int32_t max_address) {
  Session::ProgressScope progress(s, "write", static_cast<int64_t>(tb.size()));
  return s.p().Extend->CopyTBToZRPData(location, address, tb, max_address, false, 1);
}

int64_t FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    if (want[i] != got[i]) return static_cast<int64_t>(i);
  return want.size() == got.size() ? -1 : static_cast<int64_t>(n);
}

void RunRead(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t length = RequiredNumber(line.args, "length", 1, kTopAddress + 1 - address);
  const auto output = line.args.Value("output");
  const ResilientOptions options = TransferOptions(line.args);
  Session s(line.global);
  TB tb;
  FinishTransfer(s, ResilientReadBlock(s, location, static_cast<int32_t>(address), static_cast<int32_t>(length), tb, options),
                 static_cast<int32_t>(address), out);
  s.Close();
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", static_cast<int64_t>(tb.size()));
  if (output) {
    WriteFile(*output, tb.bytes());
    out.Line("read " + std::to_string(tb.size()) + " bytes of location " + std::to_string(location) + " from " +
             Hex4(address) + " into " + *output);
    out.Set("output", *output);
  } else {
    out.Block(HexDump(tb.bytes(), address));
    out.Set("hex", HexBytes(tb.data(), tb.size()));
  }
}

void RunWrite(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t address = RequiredNumber(line.args, "address", 0, kTopAddress);
  const int64_t max_address = OptionalNumber(line.args, "max-address", 0, kTopAddress, kTopAddress);
  const std::string file = line.args.operands().at(0);
  ResilientOptions options = TransferOptions(line.args);
  options.verify = line.args.Has("verify") && options.resume;
  const bool plain_verify = line.args.Has("verify") && !options.resume;
  TB data(ReadFile(file));
  // The bytes past the top of a location have no address on the line; the
  // component's own range check reports anything past --max-address.
  Session s(line.global);
  out.Set("location", int64_t{location});
  out.Set("address", address);
  out.Set("length", static_cast<int64_t>(data.size()));
  const ResilientResult r =
      ResilientWriteBlock(s, location, static_cast<int32_t>(address), data, static_cast<int32_t>(max_address), options);
  if (r.failure == kErrVerifyDifference || r.failure == 0)
    out.Line("wrote " + std::to_string(data.size()) + " bytes to location " + std::to_string(location) + " from " +
             Hex4(address));
  FinishTransfer(s, r, static_cast<int32_t>(address), out);
  if (options.verify) {
    out.Set("verified", true);
    out.Line("verified: the bytes read back are identical" +
             (r.mended_chunks > 0 ? " (" + std::to_string(r.mended_chunks) + " chunks written again)" : std::string()));
  }
  if (plain_verify) {
    // --no-resume: one plain read back, compared.
    TB back;
    s.Check(ReadBlock(s, location, static_cast<int32_t>(address), static_cast<int32_t>(data.size()), back));
    const int64_t at = FirstDifference(data.bytes(), back.bytes());
    out.Set("verified", at < 0);
    if (at >= 0) {
      out.Set("first_difference", address + at);
      s.Close();
      throw VerifyMismatch("verify: first difference at address " + Hex4(address + at));
    }
    out.Line("verified: the bytes read back are identical");
  }
  s.Close();
}

void RunMove(const CommandLine& line, Output& out) {
  const auto location = static_cast<uint8_t>(RequiredNumber(line.args, "location", 0, 255));
  const int64_t from = RequiredNumber(line.args, "from", 0, kTopAddress);
  const int64_t to = RequiredNumber(line.args, "to", 0, kTopAddress);
  const int64_t length = RequiredNumber(line.args, "length", 1, kTopAddress + 1 - std::max(from, to));
  Session s(line.global);
  s.Check(s.p().Extend->MoveData(location, static_cast<int32_t>(from), static_cast<int32_t>(to),
                                 static_cast<int32_t>(length)));
  s.Close();
  out.Line("moved " + std::to_string(length) + " units of location " + std::to_string(location) + " from " +
           Hex4(from) + " to " + Hex4(to));
  out.Set("location", int64_t{location});
  out.Set("from", from);
  out.Set("to", to);
  out.Set("length", length);
}

}  // namespace brevlink::cli
