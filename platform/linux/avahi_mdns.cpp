// Compiled alone in unity builds: GLib's headers use the identifier "signals", a Qt macro.
#include "platform/linux/avahi_mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-glib/glib-watch.h>

#include <QMetaObject>
#include <QObject>
#include <set>
#include <utility>

namespace ostrel::platform {

// What every handle reacts to: the client's connection ending or (for
// announcements) the daemon's host name settling.
class AvahiHandleBase : public MdnsHandle {
 public:
  // The client is gone (freed with everything it made): forget the avahi
  // objects without freeing them and report once.
  virtual void clientLost(const std::string& error) = 0;
  virtual void clientRunning() {}
  virtual void clientRegistering() {}

 protected:
  // User callbacks run from the event loop, never inside avahi's, and never
  // after the handle is gone (the context dies with it).
  template <typename F>
  void post(F f) {
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
  }

 private:
  QObject context_;
};

struct AvahiMdns::Session {
  AvahiGLibPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  bool failed = false;  // the client ended; freed on the next use
  std::set<AvahiHandleBase*> handles;

  ~Session() {
    dropClient();
    if (poll) avahi_glib_poll_free(poll);
  }

  void dropClient() {
    if (client) avahi_client_free(client);
    client = nullptr;
    failed = false;
  }

  static void onClientState(AvahiClient* c, AvahiClientState state, void* data) {
    auto* self = static_cast<Session*>(data);
    if (self->client == nullptr) self->client = c;  // called from avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        for (AvahiHandleBase* handle : std::set(self->handles)) handle->clientRunning();
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        for (AvahiHandleBase* handle : std::set(self->handles)) handle->clientRegistering();
        break;
      case AVAHI_CLIENT_FAILURE: {
        self->failed = true;
        const std::string error = avahi_strerror(avahi_client_errno(c));
        for (AvahiHandleBase* handle : std::set(self->handles)) handle->clientLost(error);
        break;
      }
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  // A client that answers, made or remade on demand; null when no daemon does.
  AvahiClient* ensureClient() {
    if (failed) dropClient();
    if (client) return client;
    if (!poll) poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
    if (!poll) return nullptr;
    int error = 0;
    AvahiClient* made =
        avahi_client_new(avahi_glib_poll_get(poll), AvahiClientFlags(0), &Session::onClientState, this, &error);
    if (!made) {
      client = nullptr;
      failed = false;
      return nullptr;
    }
    client = made;
    if (failed) {  // failed while connecting
      dropClient();
      return nullptr;
    }
    return client;
  }

  bool running() const {
    if (!client || failed) return false;
    const AvahiClientState state = avahi_client_get_state(client);
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION;
  }
};

namespace {

class AvahiAnnouncement : public AvahiHandleBase {
 public:
  AvahiAnnouncement(std::shared_ptr<AvahiMdns::Session> session, MdnsServiceInfo service,
                    std::function<void(std::string)> onFailed)
      : session_(std::move(session)), service_(std::move(service)), onFailed_(std::move(onFailed)) {
    session_->handles.insert(this);
  }

  ~AvahiAnnouncement() override {
    session_->handles.erase(this);
    if (group_) avahi_entry_group_free(group_);
    if (name_) avahi_free(name_);
  }

  // False when the announcement cannot even be set up.
  bool start() {
    name_ = avahi_strdup(service_.name.c_str());
    group_ = avahi_entry_group_new(session_->client, &AvahiAnnouncement::onGroupState, this);
    if (!group_) return false;
    if (avahi_client_get_state(session_->client) == AVAHI_CLIENT_S_RUNNING) return addService();
    return true;  // added once the daemon's host name is settled
  }

  void clientRunning() override {
    if (group_ && avahi_entry_group_is_empty(group_)) {
      if (!addService()) fail(avahi_strerror(avahi_client_errno(session_->client)));
    }
  }

  void clientRegistering() override {
    if (group_) avahi_entry_group_reset(group_);
  }

  void clientLost(const std::string& error) override {
    group_ = nullptr;
    fail("mDNS daemon lost: " + error);
  }

 private:
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiAnnouncement*>(data);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Another device took the name: announce under the next free one.
      self->rename();
      avahi_entry_group_reset(group);
      if (!self->addService()) self->fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      self->fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  bool addService() {
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service_.attributes)
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    int rc = AVAHI_ERR_COLLISION;
    // A name this daemon already holds is refused at once: take the next one.
    for (int attempt = 0; isCollision(rc) && attempt < kMaxRenames; ++attempt) {
      rc = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name_,
                                                service_.type.c_str(), nullptr, nullptr, service_.port, txt);
      if (isCollision(rc)) rename();
    }
    avahi_string_list_free(txt);
    if (rc == AVAHI_OK) rc = avahi_entry_group_commit(group_);
    return rc == AVAHI_OK;
  }

  static bool isCollision(int rc) { return rc == AVAHI_ERR_COLLISION; }

  void rename() {
    char* next = avahi_alternative_service_name(name_);
    avahi_free(name_);
    name_ = next;
  }

  void fail(std::string error) {
    if (failed_) return;
    failed_ = true;
    post([callback = onFailed_, error = std::move(error)] {
      if (callback) callback(error);
    });
  }

  static constexpr int kMaxRenames = 20;
  std::shared_ptr<AvahiMdns::Session> session_;
  MdnsServiceInfo service_;
  std::function<void(std::string)> onFailed_;
  AvahiEntryGroup* group_ = nullptr;
  char* name_ = nullptr;
  bool failed_ = false;
};

class AvahiBrowse : public AvahiHandleBase {
 public:
  AvahiBrowse(std::shared_ptr<AvahiMdns::Session> session, std::function<void(MdnsResolvedService)> onResolved,
              std::function<void(std::string)> onFailed)
      : session_(std::move(session)), onResolved_(std::move(onResolved)), onFailed_(std::move(onFailed)) {
    session_->handles.insert(this);
  }

  ~AvahiBrowse() override {
    session_->handles.erase(this);
    for (AvahiServiceResolver* resolver : resolvers_) avahi_service_resolver_free(resolver);
    if (browser_) avahi_service_browser_free(browser_);
  }

  bool start(const std::string& type) {
    browser_ = avahi_service_browser_new(session_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(), nullptr,
                                         AvahiLookupFlags(0), &AvahiBrowse::onBrowse, this);
    return browser_ != nullptr;
  }

  void clientLost(const std::string& error) override {
    browser_ = nullptr;
    resolvers_.clear();
    fail("mDNS daemon lost: " + error);
  }

 private:
  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                       AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    if (event == AVAHI_BROWSER_FAILURE) {
      self->fail(avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
      return;
    }
    if (event != AVAHI_BROWSER_NEW) return;
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                                   AVAHI_PROTO_INET, AvahiLookupFlags(0), &AvahiBrowse::onResolve, self);
    if (resolver) self->resolvers_.insert(resolver);
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                        uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowse*>(data);
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, address);
      MdnsResolvedService found{name ? name : "", text, port};
      self->post([callback = self->onResolved_, found = std::move(found)] {
        if (callback) callback(found);
      });
    }
    // One service that does not resolve leaves the browse going.
    self->resolvers_.erase(resolver);
    avahi_service_resolver_free(resolver);
  }

  void fail(std::string error) {
    if (failed_) return;
    failed_ = true;
    post([callback = onFailed_, error = std::move(error)] {
      if (callback) callback(error);
    });
  }

  std::shared_ptr<AvahiMdns::Session> session_;
  std::function<void(MdnsResolvedService)> onResolved_;
  std::function<void(std::string)> onFailed_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::set<AvahiServiceResolver*> resolvers_;
  bool failed_ = false;
};

}  // namespace

AvahiMdns::AvahiMdns() : session_(std::make_shared<Session>()) {}

AvahiMdns::~AvahiMdns() = default;

bool AvahiMdns::available() { return session_->ensureClient() && session_->running(); }

std::unique_ptr<MdnsHandle> AvahiMdns::announce(const MdnsServiceInfo& service,
                                                std::function<void(std::string error)> onFailed) {
  if (!available()) return nullptr;
  auto handle = std::make_unique<AvahiAnnouncement>(session_, service, std::move(onFailed));
  if (!handle->start()) return nullptr;
  return handle;
}

std::unique_ptr<MdnsHandle> AvahiMdns::browse(const std::string& type,
                                              std::function<void(MdnsResolvedService)> onResolved,
                                              std::function<void(std::string error)> onFailed) {
  if (!available()) return nullptr;
  auto handle = std::make_unique<AvahiBrowse>(session_, std::move(onResolved), std::move(onFailed));
  if (!handle->start(type)) return nullptr;
  return handle;
}

}  // namespace ostrel::platform
