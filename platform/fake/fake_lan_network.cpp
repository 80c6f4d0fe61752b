/*
 * Simulates mDNS between devices inside one process: announcements and browses meet in a shared
 * registry, which matches them by service type and queues each match for the browse. Whichever
 * side comes second triggers the match, so the order of announcing and browsing does not matter.
 * The handle given to the caller stands for the registration, and destroying it takes the entry or
 * browser out of the registry again.
 */
#include "platform/fake/fake_lan_network.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace ostrel::platform {

struct FakeMdnsRegistry::Browser {
  std::string type;
  QObject context;  // queued deliveries die with it
  std::function<void(MdnsResolvedService)> onResolved;

  void deliver(const Entry& entry) {
    if (entry.service.type != type) return;
    MdnsResolvedService found{entry.service.name, entry.address, entry.service.port};
    // Queued, so onResolved runs from the event loop and not inside announce or browse. The raw
    // this stays valid because context is a member, and Qt drops its pending events when it is
    // destroyed.
    QMetaObject::invokeMethod(
        &context, [this, found = std::move(found)] { onResolved(found); }, Qt::QueuedConnection);
  }
};

namespace {

class FakeHandle : public MdnsHandle {
 public:
  FakeHandle(std::function<void()> release, std::shared_ptr<int> live) : release_(std::move(release)), live_(live) {
    ++*live_;
  }
  ~FakeHandle() override {
    --*live_;
    if (release_) release_();
  }

 private:
  std::function<void()> release_;
  // Shared with the FakeMdns, so a handle may outlive the fake that made it.
  std::shared_ptr<int> live_;
};

// A handle whose failure is reported from the event loop, unless it is gone.
class FailingHandle : public MdnsHandle {
 public:
  FailingHandle(std::function<void(std::string)> onFailed, std::string error) {
    // Queued because the caller does not hold the handle yet while this constructor runs.
    QMetaObject::invokeMethod(
        &context_, [onFailed = std::move(onFailed), error = std::move(error)] { onFailed(error); },
        Qt::QueuedConnection);
  }

 private:
  QObject context_;
};

}  // namespace

std::vector<FakeMdnsRegistry::Entry> FakeMdnsRegistry::announced() const {
  std::vector<Entry> out;
  for (const auto& [id, entry] : entries_) out.push_back(entry);
  return out;
}

int FakeMdnsRegistry::add(Entry entry) {
  const int id = nextId_++;
  // Reaches only the browsers already running; addBrowser serves later ones, so a pair is matched
  // once. With announcement 1, browse 2 and announcement 3, the browse gets 1 from addBrowser and
  // 3 from here.
  for (const auto& [browserId, browser] : std::map(browsers_)) browser->deliver(entry);
  entries_.emplace(id, std::move(entry));
  return id;
}

// Browsers are not told, and a delivery already queued still arrives, since it carries its own
// copy.
void FakeMdnsRegistry::remove(int id) { entries_.erase(id); }

int FakeMdnsRegistry::addBrowser(std::shared_ptr<Browser> browser) {
  const int id = nextId_++;
  for (const auto& [entryId, entry] : entries_) browser->deliver(entry);
  browsers_.emplace(id, std::move(browser));
  return id;
}

void FakeMdnsRegistry::removeBrowser(int id) { browsers_.erase(id); }

FakeMdns::FakeMdns(std::shared_ptr<FakeMdnsRegistry> registry, std::string address)
    : registry_(std::move(registry)), address_(std::move(address)) {}

std::unique_ptr<MdnsHandle> FakeMdns::announce(const MdnsServiceInfo& service,
                                               std::function<void(std::string error)> onFailed) {
  ++announceCalls;
  if (!isAvailable) return nullptr;
  if (!failAnnounceWith.empty()) return std::make_unique<FailingHandle>(std::move(onFailed), failAnnounceWith);
  const int id = registry_->add({service, address_});
  return std::make_unique<FakeHandle>([registry = registry_, id] { registry->remove(id); }, liveAnnouncements_);
}

std::unique_ptr<MdnsHandle> FakeMdns::browse(const std::string& type,
                                             std::function<void(MdnsResolvedService)> onResolved,
                                             std::function<void(std::string error)> onFailed) {
  ++browseCalls;
  if (!isAvailable) return nullptr;
  if (!failBrowseWith.empty()) return std::make_unique<FailingHandle>(std::move(onFailed), failBrowseWith);
  auto browser = std::make_shared<FakeMdnsRegistry::Browser>();
  browser->type = type;
  browser->onResolved = std::move(onResolved);
  // Once this method returns, the registry holds the last reference, so removeBrowser destroys the
  // browser along with its queued deliveries.
  const int id = registry_->addBrowser(browser);
  return std::make_unique<FakeHandle>([registry = registry_, id] { registry->removeBrowser(id); }, liveBrowses_);
}

}  // namespace ostrel::platform
