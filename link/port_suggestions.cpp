/*
 * Skips each device whose resolved path is already in `mapped` and gives the others the spare
 * numbers in turn.
 */
#include "link/port_suggestions.h"

namespace brevlink {

std::vector<Suggestion> SuggestMappings(const std::vector<SerialDevice>& devices, const std::set<std::string>& mapped,
                                        const std::vector<int16_t>& spare, std::string (*resolve)(const std::string&)) {
  std::vector<Suggestion> out;
  size_t next = 0;
  for (const SerialDevice& d : devices) {
    if (mapped.count(resolve(d.path))) continue;
    Suggestion s{d, ""};
    // With spare {4} and two unmapped devices, the second is still listed, its map empty.
    if (next < spare.size())
      s.map = "BREVLINK_COM" + std::to_string(spare[next++]) + "=" + (d.by_id.empty() ? d.path : d.by_id);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace brevlink
