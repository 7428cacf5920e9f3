#include "serial/network_options.h"

#include <charconv>
#include <string>

#include "serial/serial_errors.h"
#include "serial/settings_store.h"
#include "shell/runtime_error.h"

namespace brevlink {

namespace {

// A value that is there but unusable is never passed over in silence: the
// failure names the file, the line and what would do.
template <typename T>
void Read(const char* key, T& value, T low, T high) {
  const auto text = SettingsStore::Get(kNetworkSection, key);
  if (!text) return;
  T v{};
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec == std::errc() && end == text->data() + text->size() && v >= low && v <= high) {
    value = v;
    return;
  }
  Raise(kErrSettingsUnreadable, SettingsStore::Where(kNetworkSection, key) + ": \"" + key + "=" + *text +
                                    "\" is not a number from " + std::to_string(low) + " to " + std::to_string(high));
}

}  // namespace

NetworkOptions NetworkOptions::Load() {
  NetworkOptions o;
  Read<int64_t>("ConnectTimeout", o.connect_timeout_ms, 1, 600'000);
  Read<int64_t>("ReplyTimeout", o.reply_timeout_ms, 1, 600'000);
  Read<int32_t>("KeepAlive", o.keepalive_s, 0, 86'400);
  return o;
}

}  // namespace brevlink
