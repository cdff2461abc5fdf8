// Linux data protection: the Secret Service when a keyring answers, else the plaintext in a
// tagged blob for an owner-only file. Blob layouts (docs/storage.md):
//   "PXDP" 0x01 <32 lower-case hex digits>   reference to a keyring item
//   "PXDP" 0x02 <plaintext>                  the secret itself (file fallback)
#include "os/data_protection.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace pellux::host::os {

namespace {

constexpr std::string_view kMagic = "PXDP";
constexpr std::uint8_t kKindKeyring = 0x01;
constexpr std::uint8_t kKindFile = 0x02;
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kItemIdDigits = 32;
constexpr char kApplication[] = "pellux-remote";
// Every keyring round trip is bounded so a missing, hung or prompting Secret Service can
// never stall start-up or a settings save (which runs under the settings lock).
constexpr auto kKeyringWait = std::chrono::seconds(2);

std::atomic<bool> g_fallback_reported{false};

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.pellux.Remote.HostKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"item", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Without an explicit bus address or the standard per-user socket, GDBus would try to
// autolaunch a bus (dbus-launch), which can spawn processes or wait; treat that as "no bus".
std::optional<std::string> missing_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return std::nullopt;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  return std::string("no session bus");
}

struct GErrorHolder {
  GError* error = nullptr;
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Holds the strings the table points at.
struct ItemAttributes {
  std::string item;
  Attributes table;
  explicit ItemAttributes(std::string id)
      : item(std::move(id)), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table.get(), const_cast<char*>("application"),
                        const_cast<char*>(kApplication));
    g_hash_table_insert(table.get(), const_cast<char*>("item"), item.data());
  }
};

// Cancels the keyring call in flight once kKeyringWait has passed; libsecret's synchronous
// calls run their own main loop and end with G_IO_ERROR_CANCELLED when cancelled from
// another thread.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, kKeyringWait, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

std::string reason_of(const GError* error) {
  if (error == nullptr) return "no answer";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return fmt::format("no answer within {} s", kKeyringWait.count());
  }
  return error->message != nullptr ? error->message : "unknown error";
}

std::string random_item_id() {
  std::uint8_t raw[kItemIdDigits / 2];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is unavailable: nothing secure can follow
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : raw) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

std::expected<void, std::string> keyring_store(const std::string& item, proto::ByteView plaintext,
                                               std::string_view description) {
  ItemAttributes attributes(item);
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(plaintext.data()),
                       static_cast<gssize>(plaintext.size()), "application/octet-stream");
  std::string label(description);
  GErrorHolder error;
  gboolean stored = FALSE;
  {
    Deadline deadline;
    stored = secret_password_storev_binary_sync(key_schema(), attributes.table.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                deadline.get(), &error.error);
  }
  secret_value_unref(value);
  if (!stored) return std::unexpected(reason_of(error.error));
  return {};
}

struct ParsedBlob {
  std::uint8_t kind = 0;
  proto::ByteView payload;
};

std::optional<ParsedBlob> parse(proto::ByteView blob) {
  if (blob.size() < kHeaderSize || proto::as_text(blob.first(kMagic.size())) != kMagic)
    return std::nullopt;
  ParsedBlob parsed{blob[4], blob.subspan(kHeaderSize)};
  if (parsed.kind == kKindFile) return parsed;
  if (parsed.kind == kKindKeyring && parsed.payload.size() == kItemIdDigits) {
    for (std::uint8_t c : parsed.payload) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return parsed;
  }
  return std::nullopt;
}

proto::SecretBytes tagged(std::uint8_t kind, proto::ByteView payload) {
  proto::SecretBytes blob(kHeaderSize + payload.size());
  std::copy(kMagic.begin(), kMagic.end(), blob.data());
  blob.data()[4] = kind;
  std::copy(payload.begin(), payload.end(), blob.data() + kHeaderSize);
  return blob;
}

}  // namespace

std::expected<proto::SecretBytes, std::string> protect(proto::ByteView plaintext,
                                                       std::string_view description,
                                                       const DataProtectionLog& log) {
  std::optional<std::string> unavailable = missing_session_bus();
  if (!unavailable) {
    std::string item = random_item_id();
    auto stored = keyring_store(item, plaintext, description);
    if (stored) return tagged(kKindKeyring, proto::as_bytes(item));
    unavailable = stored.error();
  }
  if (log && !g_fallback_reported.exchange(true)) {
    log(fmt::format("keyring not available ({}): the host key is kept in an owner-only file",
                    *unavailable));
  }
  return tagged(kKindFile, plaintext);
}

std::expected<proto::SecretBytes, UnprotectError> unprotect(proto::ByteView blob) {
  auto parsed = parse(blob);
  if (!parsed) {
    return std::unexpected(
        UnprotectError{UnprotectError::Kind::Unusable, "unprotect: unknown key format"});
  }
  if (parsed->kind == kKindFile) return proto::SecretBytes(parsed->payload);

  // From here the secret is in the keyring, and every failure may pass: the blob itself is
  // sound, and a keyring that is locked hands out nothing, as it would for a missing item.
  const auto unavailable = [](std::string text) {
    return std::unexpected(UnprotectError{UnprotectError::Kind::Unavailable, std::move(text)});
  };
  if (auto no_bus = missing_session_bus()) return unavailable("keyring: " + *no_bus);
  ItemAttributes attributes(std::string(proto::as_text(parsed->payload)));
  GErrorHolder error;
  SecretValue* value = nullptr;
  {
    Deadline deadline;
    value = secret_password_lookupv_binary_sync(key_schema(), attributes.table.get(),
                                                deadline.get(), &error.error);
  }
  if (value == nullptr) {
    if (error.error == nullptr) return unavailable("keyring: item not found");
    return unavailable("keyring: " + reason_of(error.error));
  }
  gsize length = 0;
  const gchar* secret = secret_value_get(value, &length);
  proto::SecretBytes plaintext(
      proto::ByteView(reinterpret_cast<const std::uint8_t*>(secret), length));
  secret_value_unref(value);  // libsecret keeps the value in non-pageable memory it wipes
  return plaintext;
}

void forget(proto::ByteView blob) {
  auto parsed = parse(blob);
  if (!parsed || parsed->kind != kKindKeyring || missing_session_bus()) return;
  ItemAttributes attributes(std::string(proto::as_text(parsed->payload)));
  GErrorHolder error;
  Deadline deadline;
  secret_password_clearv_sync(key_schema(), attributes.table.get(), deadline.get(), &error.error);
}

}  // namespace pellux::host::os
