// The registry of pellux-relay: which relay holds each host ID's control connection, and the
// key that first proved each host ID (pinned, so that a second key whose host ID happens to
// collide with a registered one cannot take it over: a host ID has only 40 bits).
//
// MemoryRegistry serves one relay on its own (no Redis URL). RedisRegistry shares the
// registry between relays: keys "pellux:host:<id>" (the holding relay's advertised address,
// with a TTL that the holder renews) and "pellux:key:<id>" (the pinned key, renewed on every
// registration and renewal, 30 days). After a Redis restart the holders write their hosts
// again at their next renewal, so nothing is lost for longer than one renewal period.
//
// Threads: the calls block (Redis round trips), so the server makes them on its one
// registry thread, never on the I/O pool. MemoryRegistry may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::relay {

inline constexpr std::chrono::seconds kKeyPinLifetime{30 * 24 * 3600};

enum class ClaimError {
  IdTaken,      // another key holds this host ID
  Unavailable,  // the registry cannot be reached; the relay serves the host locally
};

struct Held {
  std::string host_id;
  std::string key;  // Base64, as registered
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Records `relay` as the holder of host_id, after checking (and pinning) the key.
  virtual std::expected<void, ClaimError> claim(const std::string& host_id, const std::string& key,
                                                const std::string& relay) = 0;
  // Forgets the holder, only while it is still `relay` (a host that moved keeps its entry).
  virtual void release(const std::string& host_id, const std::string& relay) = 0;
  // The relay that holds host_id; nothing when none does. Error: unavailable.
  virtual std::expected<std::optional<std::string>, ClaimError> lookup(const std::string& host_id) = 0;
  // Writes every held host again with a fresh TTL (also after a registry restart).
  virtual void renew(const std::vector<Held>& held, const std::string& relay) = 0;
  // "memory" or "redis ok" / "redis unavailable": for the status line.
  virtual std::string state() = 0;
};

class MemoryRegistry final : public Registry {
 public:
  std::expected<void, ClaimError> claim(const std::string& host_id, const std::string& key,
                                        const std::string& relay) override;
  void release(const std::string& host_id, const std::string& relay) override;
  std::expected<std::optional<std::string>, ClaimError> lookup(const std::string& host_id) override;
  void renew(const std::vector<Held>&, const std::string&) override {}
  std::string state() override { return "memory"; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> holder_;  // guarded by mutex_
  std::map<std::string, std::string> keys_;    // guarded by mutex_
};

struct RedisAddress {
  std::string host;  // empty with a socket path
  std::uint16_t port = 6379;
  std::string socket_path;
};

// "redis://HOST[:PORT]" or "unix:PATH". Error: a one-line text.
std::expected<RedisAddress, std::string> parse_redis_url(std::string_view url);

class RedisRegistry final : public Registry {
 public:
  // `ttl`: the lifetime of a host entry; the server renews at a third of it.
  RedisRegistry(RedisAddress address, std::chrono::seconds ttl);
  ~RedisRegistry() override;
  RedisRegistry(const RedisRegistry&) = delete;
  RedisRegistry& operator=(const RedisRegistry&) = delete;

  std::expected<void, ClaimError> claim(const std::string& host_id, const std::string& key,
                                        const std::string& relay) override;
  void release(const std::string& host_id, const std::string& relay) override;
  std::expected<std::optional<std::string>, ClaimError> lookup(const std::string& host_id) override;
  void renew(const std::vector<Held>& held, const std::string& relay) override;
  std::string state() override;

 private:
  struct Context;
  // The connection, made anew after any failure; null when Redis cannot be reached.
  Context* context();
  void drop_context();

  RedisAddress address_;
  std::chrono::seconds ttl_;
  std::unique_ptr<Context> context_;
};

}  // namespace pellux::relay
