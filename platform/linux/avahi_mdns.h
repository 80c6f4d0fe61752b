#pragma once

// The "mdns" facility on avahi-daemon: avahi-client over D-Bus, run on a
// thread of its own with a GLib context of its own, since every avahi call may
// wait on the daemon (25 s a call when it hangs). Nothing here waits on that
// thread: calls queue work for it and its answers come back queued on the
// thread that made this object. The client connects on first use; when the
// daemon goes away every handle reports a failure once and turns inert, and
// the next use connects again.

#include <memory>

#include "platform/api/lan_network.h"

namespace ostrel::platform {

class AvahiMdns : public Mdns {
 public:
  AvahiMdns();
  ~AvahiMdns() override;
  AvahiMdns(const AvahiMdns&) = delete;
  AvahiMdns& operator=(const AvahiMdns&) = delete;

  bool available() override;
  void whenSettled(std::function<void()> settled) override;
  std::unique_ptr<MdnsHandle> announce(const MdnsServiceInfo& service,
                                       std::function<void(std::string error)> onFailed) override;
  // IPv4 only: the browse and its resolutions.
  std::unique_ptr<MdnsHandle> browse(const std::string& type, std::function<void(MdnsResolvedService)> onResolved,
                                     std::function<void(std::string error)> onFailed) override;

  struct Session;

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace ostrel::platform
