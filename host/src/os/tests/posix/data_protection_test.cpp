#include "os/data_protection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pellux::host::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDescription = "Pellux Remote host key";

// Sets (or with nullopt removes) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("pellux-dp-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// No bus address and a runtime folder without a bus socket: nothing to talk to.
struct NoSessionBus {
  TempDir runtime;
  ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
};

proto::Bytes file_blob(proto::ByteView plaintext) {
  proto::Bytes blob = proto::to_bytes("PXDP");
  blob.push_back(0x02);
  proto::append(blob, plaintext);
  return blob;
}

proto::Bytes view_bytes(const proto::SecretBytes& s) {
  return proto::Bytes(s.view().begin(), s.view().end());
}

TEST(DataProtection, WithoutASessionBusTheFileFormHoldsThePlaintext) {
  NoSessionBus env;
  proto::Bytes plaintext(33, 0x5a);
  plaintext.back() = 1;
  for (const proto::Bytes& p : {plaintext, proto::Bytes{}}) {
    auto blob = protect(p, kDescription);
    ASSERT_TRUE(blob);
    EXPECT_EQ(view_bytes(*blob), file_blob(p));
    auto back = unprotect(blob->view());
    ASSERT_TRUE(back);
    EXPECT_EQ(view_bytes(*back), p);
  }
}

TEST(DataProtection, TheFallbackIsReportedOncePerProcessWithoutKeyMaterial) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the report is per process
  EXPECT_EXIT(
      {
        // The scope ends before exit(), so the temporary runtime folder is removed.
        const bool ok = [] {
          NoSessionBus env;
          std::vector<std::string> lines;
          auto log = [&](std::string_view line) { lines.emplace_back(line); };
          const proto::Bytes secret = proto::to_bytes("SEEDSEEDSEEDSEEDSEEDSEEDSEEDSEED");
          const bool made =
              protect(secret, kDescription, log) && protect(secret, kDescription, log);
          const bool one_line = made && lines.size() == 1 &&
                                lines[0] ==
                                    "keyring not available (no session bus): the host key is "
                                    "kept in an owner-only file";
          for (const auto& l : lines) std::fprintf(stderr, "line: %s\n", l.c_str());
          return one_line;
        }();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DataProtection, ForeignOrDamagedBlobsAreRejected) {
  NoSessionBus env;
  const std::string hex32(32, 'a');
  const std::vector<std::string> cases = {
      "",
      "PXDP",                                              // header only, no kind
      "PXDQ\x02secret",                                    // wrong magic
      "PXDP\x03secret",                                    // unknown kind
      "PXDP\x01" + hex32.substr(1),                        // short item id
      "PXDP\x01" + std::string(32, 'A'),                   // upper-case item id
      "PXDP\x01" + hex32 + "a",                            // long item id
      std::string("\x01\x00\x00\x00\xd0\x8c\x9d\xdf", 8),  // the start of a Windows DPAPI blob
  };
  for (const auto& blob : cases) {
    auto result = unprotect(proto::as_bytes(blob));
    ASSERT_FALSE(result) << blob;
    EXPECT_EQ(result.error().kind, UnprotectError::Kind::Unusable) << blob;
  }

  // A well-formed keyring reference cannot be resolved without a session bus.
  auto unresolved = unprotect(proto::as_bytes("PXDP\x01" + hex32));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().text, "keyring: no session bus");
  EXPECT_EQ(unresolved.error().kind, UnprotectError::Kind::Unavailable);
  forget(proto::as_bytes("PXDP\x01" + hex32));  // nothing to do, must not block or crash
}

// A bus that accepts the connection but never says a word: every keyring wait must end on
// its own (about 2 seconds) and fall back, never hang.
TEST(DataProtection, SilentSessionBusFallsBackInsteadOfHanging) {
  TempDir dir;
  const fs::path socket_path = dir.path() / "silent-bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections queue, nobody ever accepts

  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
  const proto::Bytes secret(32, 7);
  auto blob = protect(secret, kDescription);
  ASSERT_TRUE(blob);
  EXPECT_EQ(view_bytes(*blob), file_blob(secret));

  auto unresolved = unprotect(proto::as_bytes("PXDP\x01" + std::string(32, 'b')));
  ASSERT_FALSE(unresolved);
  // A keyring that does not answer may answer later: the key it holds is not lost.
  EXPECT_EQ(unresolved.error().kind, UnprotectError::Kind::Unavailable) << unresolved.error().text;
  ::close(listener);
}

// Runs against the user's real Secret Service when there is one (a desktop session, or
// `dbus-run-session` with an unlocked gnome-keyring); skipped elsewhere.
TEST(DataProtection, KeyringRoundTripWhenAKeyringAnswers) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') GTEST_SKIP() << "no session bus";
  const proto::Bytes secret = proto::to_bytes("0123456789abcdef0123456789abcdef\x01");
  auto blob = protect(secret, kDescription);
  ASSERT_TRUE(blob);
  if (view_bytes(*blob) == file_blob(secret)) GTEST_SKIP() << "no Secret Service on this bus";

  ASSERT_EQ(blob->size(), 5u + 32u);
  const std::string text(proto::as_text(blob->view()));
  EXPECT_EQ(text.substr(0, 5), std::string("PXDP\x01"));
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos)
      << "the blob must not hold the secret";
  auto back = unprotect(blob->view());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(view_bytes(*back), secret);

  forget(blob->view());
  EXPECT_FALSE(unprotect(blob->view())) << "forgotten items are gone from the keyring";
}

}  // namespace
}  // namespace pellux::host::os
