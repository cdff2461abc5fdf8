// Helpers of the store tests: a throw-away data folder and a deterministic stand-in for the
// data protection that never touches a real keyring.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "store/key_protection.h"

namespace pellux::host::store::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("pellux-store-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Blob = "FAKE" ‖ <serial byte> ‖ plaintext. The serial makes every protect call's blob
// distinct, as a keyring reference is, so tests can tell which blob was forgotten.
struct FakeProtection {
  struct State {
    int serial = 0;
    bool fail_protect = false;
    bool unavailable = false;  // unprotect: the keyring cannot be asked now
    std::vector<proto::Bytes> forgotten;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  static proto::Bytes blob_of(proto::ByteView plaintext, std::uint8_t serial = 0) {
    proto::Bytes blob = proto::to_bytes("FAKE");
    blob.push_back(serial);
    proto::append(blob, plaintext);
    return blob;
  }

  KeyProtection protection() const {
    auto s = state;
    return KeyProtection{
        [s](proto::ByteView plaintext) -> std::expected<proto::SecretBytes, std::string> {
          if (s->fail_protect) return std::unexpected(std::string("protect failed"));
          return proto::SecretBytes(blob_of(plaintext, static_cast<std::uint8_t>(++s->serial)));
        },
        [s](proto::ByteView blob) -> std::expected<proto::SecretBytes, os::UnprotectError> {
          if (s->unavailable) {
            return std::unexpected(
                os::UnprotectError{os::UnprotectError::Kind::Unavailable, "keyring: locked"});
          }
          if (blob.size() < 5 || proto::as_text(blob.first(4)) != "FAKE") {
            return std::unexpected(
                os::UnprotectError{os::UnprotectError::Kind::Unusable, "not ours"});
          }
          return proto::SecretBytes(blob.subspan(5));
        },
        [s](proto::ByteView blob) { s->forgotten.emplace_back(blob.begin(), blob.end()); },
    };
  }
};

}  // namespace pellux::host::store::testing
