#include "known_hosts.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/encoding.h"
#include "handshake/digits.h"

namespace pellux::client {
namespace {

namespace fs = std::filesystem;

// More than any real list; a file this large is not ours.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

struct Line {
  std::string text;                                   // as read, for lines kept unchanged
  std::string endpoint;                               // empty for comments and blank lines
  proto::crypto::PublicKey key{};
};

fs::path file_of(const fs::path& config_dir) { return config_dir / kKnownHostsFileName; }

std::expected<std::vector<Line>, std::string> read_lines(const fs::path& config_dir) {
  const fs::path file = file_of(config_dir);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<Line>{};
  if (fs::file_size(file, ec) > kMaxFileSize && !ec) {
    return std::unexpected(fmt::format("{}: the file is too large", file.string()));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: cannot be read", file.string()));
  std::vector<Line> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line{text, {}, {}};
    if (!text.empty() && !text.starts_with('#')) {
      const auto space = text.find(' ');
      const auto bytes = space == std::string::npos ? std::nullopt
                                                    : proto::hex_decode(text.substr(space + 1));
      if (space == 0 || !bytes || bytes->size() != line.key.size()) {
        return std::unexpected(fmt::format(
            "{}, line {}: expected HOST:PORT, a space and 64 hexadecimal digits", file.string(),
            number));
      }
      line.endpoint = text.substr(0, space);
      std::copy(bytes->begin(), bytes->end(), line.key.begin());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::expected<void, std::string> write_lines(const fs::path& config_dir,
                                             const std::vector<Line>& lines) {
  const fs::path file = file_of(config_dir);
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  // A name of this process's own, so that two clients writing at once never share one.
  proto::ByteArray<8> tag{};
  proto::crypto::random_bytes(tag);
  const fs::path temporary = config_dir / fmt::format(".{}.{}.tmp", kKnownHostsFileName,
                                                      proto::hex_lower(tag));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const Line& line : lines) {
      out << (line.endpoint.empty() ? line.text
                                    : line.endpoint + " " + proto::hex_lower(line.key))
          << "\n";
    }
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return std::unexpected(fmt::format("{}: cannot be written", temporary.string()));
    }
  }
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::unexpected(fmt::format("{}: cannot be replaced", file.string()));
  }
  return {};
}

std::string host_id_of(const proto::crypto::PublicKey& key) {
  return proto::fingerprint_digits(key);
}

}  // namespace

std::expected<std::optional<proto::crypto::PublicKey>, std::string> pinned_host_key(
    const fs::path& config_dir, const Endpoint& endpoint) {
  auto lines = read_lines(config_dir);
  if (!lines) return std::unexpected(lines.error());
  const std::string name = to_string(endpoint);
  for (const Line& line : *lines) {
    if (line.endpoint == name) return line.key;
  }
  return std::nullopt;
}

std::expected<void, std::string> pin_host_key(const fs::path& config_dir, const Endpoint& endpoint,
                                              const proto::crypto::PublicKey& key) {
  auto lines = read_lines(config_dir);
  if (!lines) return std::unexpected(lines.error());
  const std::string name = to_string(endpoint);
  std::erase_if(*lines, [&](const Line& l) { return l.endpoint == name; });
  lines->push_back(Line{{}, name, key});
  return write_lines(config_dir, *lines);
}

std::expected<bool, std::string> forget_host(const fs::path& config_dir, const Endpoint& endpoint) {
  auto lines = read_lines(config_dir);
  if (!lines) return std::unexpected(lines.error());
  const std::string name = to_string(endpoint);
  if (std::erase_if(*lines, [&](const Line& l) { return l.endpoint == name; }) == 0) return false;
  if (auto written = write_lines(config_dir, *lines); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

std::expected<void, std::string> check_host_key(const fs::path& config_dir,
                                                const Endpoint& endpoint,
                                                const proto::crypto::PublicKey& proved) {
  auto pinned = pinned_host_key(config_dir, endpoint);
  if (!pinned) return std::unexpected(pinned.error());
  if (!*pinned || **pinned == proved) return {};
  const std::string name = to_string(endpoint);
  return std::unexpected(fmt::format(
      "the host at {} proved a different key than the one pinned when this device paired with "
      "it (pinned host ID {}, now {}): another computer may be answering at that address. If "
      "the host was reinstalled, forget it with `pellux-client forget {}` and pair again",
      name, host_id_of(**pinned), host_id_of(proved), name));
}

}  // namespace pellux::client
