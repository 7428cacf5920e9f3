/*
 * Maps a command's name to the function that runs it, through a table built at the first lookup
 * and kept until the program ends. An unknown name gives a null pointer, which must be tested
 * before the call.
 */
#include <map>
#include <string>

#include "cli/commands/commands.h"

namespace brevlink::cli {

CommandFn FindCommandFn(const std::string& name) {
  static const std::map<std::string, CommandFn> table = {
      {"ports", RunPorts},     {"status", RunStatus},     {"info", RunInfo}, {"read", RunRead},
      {"write", RunWrite},     {"move", RunMove},         {"exec", RunExec}, {"kill-group", RunKillGroup},
      {"suspend", RunSuspend}, {"reset", RunReset},       {"demo", RunDemo}, {"watch", RunWatch},
      {"compare", RunCompare}, {"checksum", RunChecksum}, {"fill", RunFill}, {"batch", RunBatch},
      {"explain", RunExplain},
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace brevlink::cli
