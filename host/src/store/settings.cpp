/*
 * Converts between the settings.json text and a Settings value, and signs the device list on the
 * way out. Reading is all or nothing: the small readers report a wrong type as false,
 * parse_settings turns one such failure into nullopt, and load turns that into plain defaults.
 * Writing goes the other way through settings_text, which builds the text by hand to fix key order
 * and layout. Both save overloads meet in the one taking a HostKey, which must refresh trusted_mac
 * before the text is built.
 */
#include "store/settings.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "os/private_file.h"
#include "store/host_key.h"
#include "store/json_text.h"

namespace pellux::host::store {

namespace {

using Json = nlohmann::json;

// No real settings file comes near this; a larger one is treated as unreadable.
constexpr std::size_t kMaxSettingsFile = 64u << 20;

// Each reader leaves `out` alone when the key is missing and fails on a wrong type.
bool read_string(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // A missing key is a success that leaves the caller's default in place, so a caller that
  // requires the key has to check for it separately.
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool read_bool(const Json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool read_expiry(const Json& object, std::optional<std::int64_t>& out) {
  auto it = object.find("expires_at");
  if (it == object.end() || it->is_null()) return true;
  // Must precede the is_number_integer test, which is also true for unsigned values. The parser
  // stores non-negative integers as unsigned, so 9223372036854775807 passes here and
  // 9223372036854775808 is refused rather than wrapping to a negative time.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  // Fractions, strings and booleans end here, as do integers too large for 64 bits, which the
  // parser stores as floating point. Even 1.0 is refused.
  return false;
}

std::optional<TrustedClient> read_client(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // read_string accepts a missing key, so the two required ones are checked here first.
  if (!entry.contains("public_key") || !entry.contains("name")) return std::nullopt;
  TrustedClient client;
  if (!read_string(entry, "public_key", client.public_key) ||
      !read_string(entry, "name", client.name) || !read_expiry(entry, client.expires_at)) {
    return std::nullopt;
  }
  return client;
}

// `value` goes in as it stands and must already be JSON text: strings come through json_quoted,
// booleans through boolean. Exactly one line, the final one, passes `last`, as JSON allows no
// trailing comma.
void append_line(std::string& out, std::string_view key, std::string_view value,
                 bool last = false) {
  out += "  ";
  append_json_string(out, key);
  out += ": ";
  out += value;
  out += last ? "\n" : ",\n";
}

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string_view boolean(bool v) { return v ? "true" : "false"; }

// The indented form for the file only. The signature covers trusted_list_text's compact form
// instead, so layout changes here do not affect it.
std::string trusted_text(const std::vector<TrustedClient>& trusted) {
  if (trusted.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < trusted.size(); ++i) {
    const TrustedClient& c = trusted[i];
    out += "    {\n      \"public_key\": ";
    append_json_string(out, c.public_key);
    out += ",\n      \"name\": ";
    append_json_string(out, c.name);
    out += ",\n      \"expires_at\": ";
    append_json_optional(out, c.expires_at);
    out += i + 1 < trusted.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]";
  return out;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  // No exceptions: a parse error yields a discarded value.
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Valid JSON that is not an object, such as [] or 3, is rejected as well.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;

  Settings s;
  // The chain stops at the first wrong type. `s` may then be partly filled, but it is dropped, so
  // no caller sees a mixture of read values and defaults.
  bool ok = read_string(doc, "relay_address", s.relay_address) &&
            read_bool(doc, "pairing_enabled", s.pairing_enabled) &&
            read_bool(doc, "sync_clipboard", s.sync_clipboard) &&
            read_bool(doc, "keep_awake", s.keep_awake) &&
            read_bool(doc, "receive_files", s.receive_files) &&
            read_bool(doc, "upnp_consented", s.upnp_consented) &&
            read_string(doc, "firewall_path", s.firewall_path) &&
            read_string(doc, "firewall_asked", s.firewall_asked) &&
            read_bool(doc, "support_mode", s.support_mode) &&
            read_string(doc, "trusted_mac", s.trusted_mac) &&
            read_string(doc, "default_relay", s.default_relay) &&
            read_string(doc, "stun_server", s.stun_server);
  if (!ok) return std::nullopt;

  if (auto it = doc.find("trusted"); it != doc.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& entry : *it) {
      auto client = read_client(entry);
      // One bad entry rejects the whole file, not just that device.
      if (!client) return std::nullopt;
      s.trusted.push_back(std::move(*client));
    }
  }
  return s;
}

Settings load(const std::filesystem::path& folder) {
  auto bytes = os::read_file(folder / kSettingsFileName, kMaxSettingsFile);
  // A missing, unreadable or oversized file ends here, malformed text in the next line; the caller
  // gets the same defaults and cannot tell which it was.
  if (!bytes) return Settings{};
  return parse_settings(proto::as_text(bytes->view())).value_or(Settings{});
}

std::string settings_text(const Settings& s) {
  std::string out = "{\n";
  append_line(out, "relay_address", json_quoted(s.relay_address));
  append_line(out, "pairing_enabled", boolean(s.pairing_enabled));
  append_line(out, "sync_clipboard", boolean(s.sync_clipboard));
  append_line(out, "keep_awake", boolean(s.keep_awake));
  append_line(out, "receive_files", boolean(s.receive_files));
  append_line(out, "upnp_consented", boolean(s.upnp_consented));
  append_line(out, "trusted", trusted_text(s.trusted));
  append_line(out, "firewall_path", json_quoted(s.firewall_path));
  append_line(out, "firewall_asked", json_quoted(s.firewall_asked));
  append_line(out, "support_mode", boolean(s.support_mode));
  // The deployment's addresses are written only when a deployment set them, so every other
  // settings.json keeps its usual keys.
  if (!s.default_relay.empty()) append_line(out, "default_relay", json_quoted(s.default_relay));
  if (!s.stun_server.empty()) append_line(out, "stun_server", json_quoted(s.stun_server));
  append_line(out, "trusted_mac", json_quoted(s.trusted_mac), /*last=*/true);
  out += "}\n";
  return out;
}

std::expected<void, std::string> save(const std::filesystem::path& folder, Settings& settings,
                                      const HostKey& key) {
  // Signed before the text is built, since the text contains the signature. The caller's settings
  // keep the new trusted_mac even if the write then fails.
  settings.trusted_mac = list_signature(key, settings.trusted);
  const std::string text = settings_text(settings);
  return os::write_file_atomic(folder / kSettingsFileName, proto::as_bytes(text), os::Private::no);
}

std::expected<void, std::string> save(const std::filesystem::path& folder, Settings& settings,
                                      const KeyProtection& protection) {
  // The key lives only for this call, so its seed is wiped once the list is signed.
  auto key = load_or_create(folder, protection);
  // Returns before the settings are touched, so trusted_mac keeps its old value when the key
  // cannot be had.
  if (!key) return std::unexpected(key.error());
  return save(folder, settings, *key);
}

}  // namespace pellux::host::store
