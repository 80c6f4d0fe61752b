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
#include <pthread.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::platform {

namespace {

constexpr const char* kNoDaemon = "the mDNS daemon does not answer";
// Seen in a debugger's and the tests' list of threads.
constexpr const char* kThreadName = "ostrel-mdns";

class AvahiWorker;

// What the avahi thread keeps of one handle: its entry group or browser, and
// what every one reacts to, the client's connection ending or (for
// announcements) the daemon's host name settling.
class AvahiCore {
 public:
  AvahiCore(AvahiWorker& worker, int id) : worker_(worker), id_(id) {}
  virtual ~AvahiCore() = default;
  AvahiCore(const AvahiCore&) = delete;
  AvahiCore& operator=(const AvahiCore&) = delete;

  // The client is gone (freed with everything it made): forget the avahi
  // objects without freeing them and report once.
  virtual void clientLost(const std::string& error) = 0;
  virtual void clientRunning() {}
  virtual void clientRegistering() {}

 protected:
  void fail(std::string error);
  void resolved(MdnsResolvedService found);

  AvahiWorker& worker_;
  const int id_;

 private:
  bool failed_ = false;
};

}  // namespace

// The owner's side, on the thread that made the AvahiMdns: what is known of
// the daemon and the live handles, by id. Shared with the handles, so it lives
// until the last of them is gone.
struct AvahiMdns::Session {
  class Handle;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  enum class Known { nothing, running, failed };
  Known known = Known::nothing;
  int attempts = 0;  // connections asked of the avahi thread, not answered yet
  std::vector<std::function<void()>> settledWaiters;
  // False once the AvahiMdns is gone: its waiters are never called after.
  std::shared_ptr<bool> ownerAlive = std::make_shared<bool>(true);
  std::map<int, Handle*> handles;
  int nextId = 1;
  std::shared_ptr<AvahiWorker> worker;
  // What the avahi thread's answers are queued to; dies first, with them.
  std::unique_ptr<QObject> inbox = std::make_unique<QObject>();

  // Answers of the avahi thread, run on the owner's thread.
  void stateKnown(bool running, bool attempt);
  void handleFailed(int id, const std::string& error);
  void handleResolved(int id, MdnsResolvedService found);

  void connect();
  // Queues work for the avahi thread, started on first use.
  template <typename F>
  void post(F job);
  bool launched = false;
};

namespace {

// The avahi thread: a GLib context of its own that runs the avahi-glib poll,
// the client and every object made on it. Work reaches it through a queue;
// answers go to the owner's inbox while the owner lives.
class AvahiWorker {
 public:
  using Job = std::function<void(AvahiWorker&)>;

  explicit AvahiWorker(AvahiMdns::Session* owner)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), owner_(owner) {}

  ~AvahiWorker() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  AvahiWorker(const AvahiWorker&) = delete;
  AvahiWorker& operator=(const AvahiWorker&) = delete;

  // Starts the thread; it keeps the worker until it ends, which may be after
  // the owner is gone (a call to a hung daemon is never waited for).
  static void launch(const std::shared_ptr<AvahiWorker>& worker) {
    std::thread([worker] { worker->run(); }).detach();
  }

  // Any thread; jobs run in the order posted.
  void post(Job job) {
    const std::lock_guard lock(jobsMutex_);
    jobs_.push_back(std::move(job));
    if (wakePending_) return;
    wakePending_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &AvahiWorker::drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Owner's thread: no answer reaches the owner after this.
  void forgetOwner() {
    const std::lock_guard lock(ownerMutex_);
    owner_ = nullptr;
  }

  // Avahi thread: queues an answer on the owner's thread, if it still lives.
  template <typename F>
  void toOwner(F answer) {
    const std::lock_guard lock(ownerMutex_);
    if (!owner_) return;
    AvahiMdns::Session* owner = owner_;
    // The inbox dies with the owner, and with it what is still queued.
    QMetaObject::invokeMethod(
        owner->inbox.get(), [owner, answer = std::move(answer)] { answer(*owner); }, Qt::QueuedConnection);
  }

  // ---- the rest runs on the avahi thread ----

  // A client that answers, made or remade on demand; null when no daemon does.
  AvahiClient* ensureClient() {
    if (failed_) dropClient();
    if (client_) return client_;
    if (!poll_) return nullptr;
    int error = 0;
    AvahiClient* made =
        avahi_client_new(avahi_glib_poll_get(poll_), AvahiClientFlags(0), &AvahiWorker::onClientState, this, &error);
    if (!made) {
      client_ = nullptr;
      failed_ = false;
      return nullptr;
    }
    client_ = made;
    if (failed_) {  // failed while connecting
      dropClient();
      return nullptr;
    }
    return client_;
  }

  bool running() const {
    if (!client_ || failed_) return false;
    const AvahiClientState state = avahi_client_get_state(client_);
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION;
  }

  // Connects when needed and tells the owner what came of it.
  bool connect(bool attempt) {
    ensureClient();
    const bool up = running();
    toOwner([up, attempt](AvahiMdns::Session& owner) { owner.stateKnown(up, attempt); });
    return up;
  }

  AvahiClient* client() const { return client_; }

  void add(int id, std::unique_ptr<AvahiCore> core) { cores_[id] = std::move(core); }
  void drop(int id) { cores_.erase(id); }

  void failed(int id, std::string error) {
    toOwner([id, error = std::move(error)](AvahiMdns::Session& owner) { owner.handleFailed(id, error); });
  }

  void resolved(int id, MdnsResolvedService found) {
    toOwner([id, found = std::move(found)](AvahiMdns::Session& owner) { owner.handleResolved(id, found); });
  }

  // Frees everything avahi made and ends the thread.
  void shutdown() {
    cores_.clear();
    dropClient();
    g_main_loop_quit(loop_);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), kThreadName);
    g_main_context_push_thread_default(context_);
    poll_ = avahi_glib_poll_new(context_, G_PRIORITY_DEFAULT);
    g_main_loop_run(loop_);
    cores_.clear();
    dropClient();
    if (poll_) avahi_glib_poll_free(poll_);
    poll_ = nullptr;
    g_main_context_pop_thread_default(context_);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<AvahiWorker*>(data);
    for (;;) {
      Job job;
      {
        const std::lock_guard lock(self->jobsMutex_);
        if (self->jobs_.empty()) {
          self->wakePending_ = false;
          return G_SOURCE_REMOVE;
        }
        job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
      }
      job(*self);
    }
  }

  void dropClient() {
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    failed_ = false;
  }

  template <typename F>
  void forEachCore(F f) {
    std::vector<AvahiCore*> cores;
    for (auto& [id, core] : cores_) cores.push_back(core.get());
    for (AvahiCore* core : cores) f(*core);
  }

  static void onClientState(AvahiClient* c, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiWorker*>(data);
    if (self->client_ == nullptr) self->client_ = c;  // called from avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->forEachCore([](AvahiCore& core) { core.clientRunning(); });
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        self->forEachCore([](AvahiCore& core) { core.clientRegistering(); });
        break;
      case AVAHI_CLIENT_FAILURE: {
        self->failed_ = true;
        // Known as gone before the handles hear of it.
        self->toOwner([](AvahiMdns::Session& owner) { owner.stateKnown(false, false); });
        const std::string error = avahi_strerror(avahi_client_errno(c));
        self->forEachCore([&error](AvahiCore& core) { core.clientLost(error); });
        break;
      }
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex jobsMutex_;
  std::deque<Job> jobs_;
  bool wakePending_ = false;
  std::mutex ownerMutex_;
  AvahiMdns::Session* owner_;

  AvahiGLibPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool failed_ = false;  // the client ended; freed on the next use
  std::map<int, std::unique_ptr<AvahiCore>> cores_;
};

void AvahiCore::fail(std::string error) {
  if (failed_) return;
  failed_ = true;
  worker_.failed(id_, std::move(error));
}

void AvahiCore::resolved(MdnsResolvedService found) { worker_.resolved(id_, std::move(found)); }

class AvahiAnnouncement : public AvahiCore {
 public:
  AvahiAnnouncement(AvahiWorker& worker, int id, MdnsServiceInfo service)
      : AvahiCore(worker, id), service_(std::move(service)) {}

  ~AvahiAnnouncement() override {
    if (group_) avahi_entry_group_free(group_);
    if (name_) avahi_free(name_);
  }

  // False when the announcement cannot even be set up.
  bool start() {
    name_ = avahi_strdup(service_.name.c_str());
    group_ = avahi_entry_group_new(worker_.client(), &AvahiAnnouncement::onGroupState, this);
    if (!group_) return false;
    if (avahi_client_get_state(worker_.client()) == AVAHI_CLIENT_S_RUNNING) return addService();
    return true;  // added once the daemon's host name is settled
  }

  void clientRunning() override {
    if (group_ && avahi_entry_group_is_empty(group_)) {
      if (!addService()) fail(avahi_strerror(avahi_client_errno(worker_.client())));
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

  static constexpr int kMaxRenames = 20;
  MdnsServiceInfo service_;
  AvahiEntryGroup* group_ = nullptr;
  char* name_ = nullptr;
};

class AvahiBrowse : public AvahiCore {
 public:
  using AvahiCore::AvahiCore;

  ~AvahiBrowse() override {
    for (AvahiServiceResolver* resolver : resolvers_) avahi_service_resolver_free(resolver);
    if (browser_) avahi_service_browser_free(browser_);
  }

  bool start(const std::string& type) {
    browser_ = avahi_service_browser_new(worker_.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(), nullptr,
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
      self->resolved(MdnsResolvedService{name ? name : "", text, port});
    }
    // One service that does not resolve leaves the browse going.
    self->resolvers_.erase(resolver);
    avahi_service_resolver_free(resolver);
  }

  AvahiServiceBrowser* browser_ = nullptr;
  std::set<AvahiServiceResolver*> resolvers_;
};

}  // namespace

// A handle as its owner holds it: the callbacks, run from the event loop,
// never inside an answer's delivery and never after the handle is gone (the
// context dies with it).
class AvahiMdns::Session::Handle : public MdnsHandle {
 public:
  Handle(std::shared_ptr<Session> session, std::function<void(std::string)> onFailed,
         std::function<void(MdnsResolvedService)> onResolved)
      : session_(std::move(session)),
        id_(session_->nextId++),
        onFailed_(std::move(onFailed)),
        onResolved_(std::move(onResolved)) {
    session_->handles[id_] = this;
  }

  ~Handle() override {
    session_->handles.erase(id_);
    session_->post([id = id_](AvahiWorker& worker) { worker.drop(id); });
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int id() const { return id_; }

  void failed(const std::string& error) {
    if (failed_) return;
    failed_ = true;
    post([callback = onFailed_, error] {
      if (callback) callback(error);
    });
  }

  void resolved(MdnsResolvedService found) {
    if (failed_) return;
    post([callback = onResolved_, found = std::move(found)] {
      if (callback) callback(found);
    });
  }

 private:
  template <typename F>
  void post(F f) {
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
  }

  std::shared_ptr<Session> session_;
  const int id_;
  std::function<void(std::string)> onFailed_;
  std::function<void(MdnsResolvedService)> onResolved_;
  bool failed_ = false;
  QObject context_;
};

AvahiMdns::Session::Session() : worker(std::make_shared<AvahiWorker>(this)) {}

AvahiMdns::Session::~Session() {
  worker->forgetOwner();
  inbox.reset();
  if (launched) worker->post([](AvahiWorker& w) { w.shutdown(); });
}

template <typename F>
void AvahiMdns::Session::post(F job) {
  if (!launched) AvahiWorker::launch(worker);
  launched = true;
  worker->post(std::move(job));
}

void AvahiMdns::Session::connect() {
  ++attempts;
  post([](AvahiWorker& w) { w.connect(true); });
}

void AvahiMdns::Session::stateKnown(bool running, bool attempt) {
  if (attempt && attempts > 0) --attempts;
  known = running ? Known::running : Known::failed;
  if (settledWaiters.empty()) return;
  // Off this delivery: a waiter may end this session's owner.
  QTimer::singleShot(0, [alive = ownerAlive, waiters = std::exchange(settledWaiters, {})] {
    for (const auto& waiter : waiters) {
      if (!*alive) return;
      waiter();
    }
  });
}

void AvahiMdns::Session::handleFailed(int id, const std::string& error) {
  if (auto found = handles.find(id); found != handles.end()) found->second->failed(error);
}

void AvahiMdns::Session::handleResolved(int id, MdnsResolvedService service) {
  if (auto found = handles.find(id); found != handles.end()) found->second->resolved(std::move(service));
}

AvahiMdns::AvahiMdns() : session_(std::make_shared<Session>()) {}

AvahiMdns::~AvahiMdns() {
  *session_->ownerAlive = false;
  session_->settledWaiters.clear();
}

bool AvahiMdns::available() {
  // Asks again after a failure, one attempt at a time.
  if (session_->known != Session::Known::running && session_->attempts == 0) session_->connect();
  return session_->known != Session::Known::failed;
}

void AvahiMdns::whenSettled(std::function<void()> settled) {
  if (session_->known != Session::Known::nothing) return settled();
  if (session_->attempts == 0) session_->connect();
  session_->settledWaiters.push_back(std::move(settled));
}

std::unique_ptr<MdnsHandle> AvahiMdns::announce(const MdnsServiceInfo& service,
                                                std::function<void(std::string error)> onFailed) {
  if (!available()) return nullptr;
  auto handle = std::make_unique<Session::Handle>(session_, std::move(onFailed), nullptr);
  session_->post([id = handle->id(), service](AvahiWorker& worker) {
    if (!worker.connect(false)) return worker.failed(id, kNoDaemon);
    auto core = std::make_unique<AvahiAnnouncement>(worker, id, service);
    const bool started = core->start();
    worker.add(id, std::move(core));
    if (!started) worker.failed(id, "the announcement could not be made");
  });
  return handle;
}

std::unique_ptr<MdnsHandle> AvahiMdns::browse(const std::string& type,
                                              std::function<void(MdnsResolvedService)> onResolved,
                                              std::function<void(std::string error)> onFailed) {
  if (!available()) return nullptr;
  auto handle = std::make_unique<Session::Handle>(session_, std::move(onFailed), std::move(onResolved));
  session_->post([id = handle->id(), type](AvahiWorker& worker) {
    if (!worker.connect(false)) return worker.failed(id, kNoDaemon);
    auto core = std::make_unique<AvahiBrowse>(worker, id);
    const bool started = core->start(type);
    worker.add(id, std::move(core));
    if (!started) worker.failed(id, "the browse could not be started");
  });
  return handle;
}

}  // namespace ostrel::platform
