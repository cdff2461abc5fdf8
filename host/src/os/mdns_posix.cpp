#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <pthread.h>

#include <fmt/format.h>

#include "os/mdns.h"

namespace pellux::host::os {
namespace {

// Everything below runs on the threaded poll's thread, except the constructor (before the
// poll starts) and the destructor (after it stopped).
class AvahiAdvertisement final : public MdnsAdvertisement {
 public:
  AvahiAdvertisement(MdnsServiceRecord record, MdnsLog log)
      : record_(std::move(record)), name_(record_.instance_label), log_(std::move(log)) {}

  bool start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
      log_("mDNS: could not start the Avahi client");
      return false;
    }
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    // The first callback on the poll's own thread gives that thread its name.
    timeval now{};
    api->timeout_new(api, avahi_elapse_time(&now, 0, 0), name_thread, nullptr);
    if (!connect()) return false;
    if (avahi_threaded_poll_start(poll_) < 0) {
      log_("mDNS: could not start the Avahi client");
      return false;
    }
    return true;
  }

  ~AvahiAdvertisement() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the entry group too
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

 private:
  static void name_thread(AvahiTimeout* timeout, void* /*user*/) {
    pthread_setname_np(pthread_self(), "vc-mdns");
    // A timeout fires once; it is freed with the poll.
    (void)timeout;
  }

  // A client that waits for the daemon when it is not running (AVAHI_CLIENT_NO_FAIL) and
  // reconnects when it restarts.
  bool connect() {
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, on_client,
                               this, &error);
    if (client_ == nullptr) {
      // No system bus at all (AVAHI_CLIENT_NO_FAIL covers only a missing daemon).
      log_(fmt::format("mDNS: no responder ({}); this computer is not advertised",
                       avahi_strerror(error)));
      return false;
    }
    return true;
  }

  static void on_client(AvahiClient* client, AvahiClientState state, void* user) {
    static_cast<AvahiAdvertisement*>(user)->client_changed(client, state);
  }

  void client_changed(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        register_service(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is being (re)established; the service follows once it
        // runs again.
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        break;
      case AVAHI_CLIENT_CONNECTING:
        // The daemon is gone (or not there yet): its groups went with it.
        if (group_ != nullptr) {
          avahi_entry_group_free(group_);
          group_ = nullptr;
        }
        if (!said_no_responder_) {
          said_no_responder_ = true;
          log_("mDNS: no responder (avahi-daemon is not running); advertising once it starts");
        }
        break;
      case AVAHI_CLIENT_FAILURE:
        // The client's group goes with it.
        group_ = nullptr;
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
          // The daemon stopped (or restarted): a new client waits for it and registers the
          // service again once it runs.
          avahi_client_free(client);
          client_ = nullptr;
          (void)connect();
          break;
        }
        log_(fmt::format("mDNS: {}", avahi_strerror(avahi_client_errno(client))));
        break;
    }
  }

  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* user) {
    static_cast<AvahiAdvertisement*>(user)->group_changed(group, state);
  }

  void group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        log_(fmt::format("mDNS: advertised as {} on port {}", name_, record_.port));
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host on the network uses the name: take Avahi's alternative ("Name #2",
        // then "#3", …) and register again.
        char* next = avahi_alternative_service_name(name_.c_str());
        const std::string previous = std::exchange(name_, next != nullptr ? next : name_ + " #2");
        avahi_free(next);
        log_(fmt::format("mDNS: name {} is taken; renamed to {}", previous, name_));
        register_service(avahi_entry_group_get_client(group));
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        log_(fmt::format("mDNS: {}",
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void register_service(AvahiClient* client) {
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client, on_group, this);
      if (group_ == nullptr) {
        log_(fmt::format("mDNS: {}", avahi_strerror(avahi_client_errno(client))));
        return;
      }
    }
    avahi_entry_group_reset(group_);
    // avahi_string_list_add_pair puts each pair in front of the list, and the record is
    // written from the list's end: pairs added in their order go on the wire in that order.
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : record_.txt) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    const int added = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        name_.c_str(), record_.service_type.c_str(), nullptr, nullptr, record_.port, txt);
    avahi_string_list_free(txt);
    if (added == AVAHI_ERR_COLLISION) {
      // Taken locally (another service of this machine): rename at once.
      group_changed(group_, AVAHI_ENTRY_GROUP_COLLISION);
      return;
    }
    if (added < 0) {
      log_(fmt::format("mDNS: {}", avahi_strerror(added)));
      return;
    }
    if (const int committed = avahi_entry_group_commit(group_); committed < 0) {
      log_(fmt::format("mDNS: {}", avahi_strerror(committed)));
    }
  }

  MdnsServiceRecord record_;
  std::string name_;  // the name now advertised
  MdnsLog log_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool said_no_responder_ = false;
};

}  // namespace

std::unique_ptr<MdnsAdvertisement> advertise_service(const MdnsServiceRecord& record,
                                                     MdnsLog log) {
  auto advertisement = std::make_unique<AvahiAdvertisement>(record, std::move(log));
  if (!advertisement->start()) return nullptr;
  return advertisement;
}

}  // namespace pellux::host::os
