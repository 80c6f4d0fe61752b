/*
 * Holds the one authentication facility of the process behind static functions. Before any bind,
 * and after a bind with null, a facility that refuses everything takes its place, so the pointer
 * is never null and current() can dereference it.
 */
#include "app/utils/device_owner_authentication.h"

#include <exception>

namespace ostrel {
namespace {

class NotSupported : public platform::LocalAuthentication {
 public:
  bool isDeviceSupported() override { return false; }
  bool checkOwnerPassword(std::string_view, std::string_view) noexcept override { return false; }
};

std::shared_ptr<platform::LocalAuthentication>& bound() {
  static std::shared_ptr<platform::LocalAuthentication> facility = std::make_shared<NotSupported>();
  return facility;
}

}  // namespace

void DeviceOwnerAuthentication::bind(std::shared_ptr<platform::LocalAuthentication> facility) {
  bound() = facility ? std::move(facility) : std::make_shared<NotSupported>();
}

// The reference does not keep the facility alive across a later bind; shared() does.
platform::LocalAuthentication& DeviceOwnerAuthentication::current() { return *bound(); }

std::shared_ptr<platform::LocalAuthentication> DeviceOwnerAuthentication::shared() { return bound(); }

bool DeviceOwnerAuthentication::isDeviceSupported() noexcept {
  try {
    return current().isDeviceSupported();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ostrel
