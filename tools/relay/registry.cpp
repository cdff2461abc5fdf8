#include "registry.h"

#include <charconv>
#include <utility>

#include <hiredis/hiredis.h>

namespace pellux::relay {
namespace {

std::string host_key(const std::string& host_id) { return "pellux:host:" + host_id; }
std::string pin_key(const std::string& host_id) { return "pellux:key:" + host_id; }

// Frees a reply whatever its kind.
struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Takes the releases only the holder may make: compare and delete in one step.
constexpr const char* kReleaseScript =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) end return 0";

}  // namespace

struct RedisRegistry::Context {
  redisContext* c = nullptr;
  ~Context() {
    if (c != nullptr) redisFree(c);
  }
  // One command, its arguments as binary-safe strings; nothing when the connection failed.
  Reply command(std::initializer_list<std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (std::string_view a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  }
};

std::expected<void, ClaimError> MemoryRegistry::claim(const std::string& host_id, const std::string& key,
                                                      const std::string& relay) {
  std::lock_guard lock(mutex_);
  auto [pin, fresh] = keys_.try_emplace(host_id, key);
  if (!fresh && pin->second != key) return std::unexpected(ClaimError::IdTaken);
  holder_[host_id] = relay;
  return {};
}

void MemoryRegistry::release(const std::string& host_id, const std::string& relay) {
  std::lock_guard lock(mutex_);
  auto it = holder_.find(host_id);
  if (it != holder_.end() && it->second == relay) holder_.erase(it);
}

std::expected<std::optional<std::string>, ClaimError> MemoryRegistry::lookup(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  auto it = holder_.find(host_id);
  if (it == holder_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

std::expected<RedisAddress, std::string> parse_redis_url(std::string_view url) {
  RedisAddress address;
  if (url.starts_with("unix:")) {
    address.socket_path = std::string(url.substr(5));
    if (address.socket_path.starts_with("//")) address.socket_path.erase(0, 2);
    if (address.socket_path.empty()) return std::unexpected(std::string("a unix: Redis URL needs a socket path"));
    return address;
  }
  if (!url.starts_with("redis://")) {
    return std::unexpected("the Redis URL must be redis://HOST[:PORT] or unix:PATH, not `" + std::string(url) + "`");
  }
  std::string_view rest = url.substr(8);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::unexpected("bad port in the Redis URL `" + std::string(url) + "`");
    }
    address.port = static_cast<std::uint16_t>(value);
    rest = rest.substr(0, colon);
  }
  if (rest.starts_with('[') && rest.ends_with(']')) rest = rest.substr(1, rest.size() - 2);
  if (rest.empty()) return std::unexpected("no host in the Redis URL `" + std::string(url) + "`");
  address.host = std::string(rest);
  return address;
}

RedisRegistry::RedisRegistry(RedisAddress address, std::chrono::seconds ttl)
    : address_(std::move(address)), ttl_(ttl) {}

RedisRegistry::~RedisRegistry() = default;

RedisRegistry::Context* RedisRegistry::context() {
  if (context_) return context_.get();
  const timeval timeout{2, 0};
  redisContext* c = address_.socket_path.empty()
                        ? redisConnectWithTimeout(address_.host.c_str(), address_.port, timeout)
                        : redisConnectUnixWithTimeout(address_.socket_path.c_str(), timeout);
  if (c == nullptr) return nullptr;
  if (c->err != 0) {
    redisFree(c);
    return nullptr;
  }
  // Every later command is bounded too: a Redis that stops answering costs 2 s, not the
  // registry thread.
  (void)redisSetTimeout(c, timeout);
  context_ = std::make_unique<Context>();
  context_->c = c;
  return context_.get();
}

void RedisRegistry::drop_context() { context_.reset(); }

std::expected<void, ClaimError> RedisRegistry::claim(const std::string& host_id, const std::string& key,
                                                     const std::string& relay) {
  Context* c = context();
  if (c == nullptr) return std::unexpected(ClaimError::Unavailable);
  const std::string pin_ttl = std::to_string(kKeyPinLifetime.count());
  Reply pinned = c->command({"SET", pin_key(host_id), key, "NX", "EX", pin_ttl});
  if (!pinned || pinned->type == REDIS_REPLY_ERROR) {
    drop_context();
    return std::unexpected(ClaimError::Unavailable);
  }
  if (pinned->type == REDIS_REPLY_NIL) {
    Reply current = c->command({"GET", pin_key(host_id)});
    if (!current) {
      drop_context();
      return std::unexpected(ClaimError::Unavailable);
    }
    if (current->type == REDIS_REPLY_STRING && std::string_view(current->str, current->len) != key) {
      return std::unexpected(ClaimError::IdTaken);
    }
    (void)c->command({"EXPIRE", pin_key(host_id), pin_ttl});
  }
  Reply set = c->command({"SET", host_key(host_id), relay, "EX", std::to_string(ttl_.count())});
  if (!set || set->type == REDIS_REPLY_ERROR) {
    drop_context();
    return std::unexpected(ClaimError::Unavailable);
  }
  return {};
}

void RedisRegistry::release(const std::string& host_id, const std::string& relay) {
  Context* c = context();
  if (c == nullptr) return;
  Reply r = c->command({"EVAL", kReleaseScript, "1", host_key(host_id), relay});
  if (!r) drop_context();
}

std::expected<std::optional<std::string>, ClaimError> RedisRegistry::lookup(const std::string& host_id) {
  Context* c = context();
  if (c == nullptr) return std::unexpected(ClaimError::Unavailable);
  Reply r = c->command({"GET", host_key(host_id)});
  if (!r || r->type == REDIS_REPLY_ERROR) {
    drop_context();
    return std::unexpected(ClaimError::Unavailable);
  }
  if (r->type != REDIS_REPLY_STRING) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(r->str, r->len)};
}

void RedisRegistry::renew(const std::vector<Held>& held, const std::string& relay) {
  if (held.empty()) return;
  Context* c = context();
  if (c == nullptr) return;
  // One pipeline: two commands per host, then all the replies.
  const std::string ttl = std::to_string(ttl_.count());
  const std::string pin_ttl = std::to_string(kKeyPinLifetime.count());
  for (const Held& h : held) {
    const std::string hk = host_key(h.host_id);
    const std::string pk = pin_key(h.host_id);
    const char* set_host[] = {"SET", hk.c_str(), relay.c_str(), "EX", ttl.c_str()};
    const std::size_t set_host_len[] = {3, hk.size(), relay.size(), 2, ttl.size()};
    redisAppendCommandArgv(c->c, 5, set_host, set_host_len);
    // NX: a pin that survived keeps its key; a Redis that lost everything gets it back.
    const char* set_pin[] = {"SET", pk.c_str(), h.key.c_str(), "NX", "EX", pin_ttl.c_str()};
    const std::size_t set_pin_len[] = {3, pk.size(), h.key.size(), 2, 2, pin_ttl.size()};
    redisAppendCommandArgv(c->c, 6, set_pin, set_pin_len);
  }
  for (std::size_t i = 0; i < held.size() * 2; ++i) {
    void* reply = nullptr;
    if (redisGetReply(c->c, &reply) != REDIS_OK) {
      drop_context();
      return;
    }
    freeReplyObject(reply);
  }
}

std::string RedisRegistry::state() {
  Context* c = context();
  if (c == nullptr) return "redis unavailable";
  Reply r = c->command({"PING"});
  if (!r || r->type == REDIS_REPLY_ERROR) {
    drop_context();
    return "redis unavailable";
  }
  return "redis ok";
}

}  // namespace pellux::relay
