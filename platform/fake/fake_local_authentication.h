#pragma once

#include <atomic>
#include <string>

#include "platform/api/local_authentication.h"

namespace ostrel::platform {

// Device-owner authentication for tests: a scripted "supported" answer and
// one password that passes, with a count of the checks made.
class FakeLocalAuthentication : public LocalAuthentication {
 public:
  explicit FakeLocalAuthentication(bool supported = true, std::string password = "owner")
      : supported_(supported), password_(std::move(password)) {}

  bool isDeviceSupported() override { return supported_; }
  bool checkOwnerPassword(std::string_view userName, std::string_view password) noexcept override {
    ++checks_;
    lastUser_ = std::string(userName);
    return supported_ && password == password_;
  }

  int checks() const { return checks_; }
  std::string lastUser() const { return lastUser_; }

 private:
  bool supported_;
  std::string password_;
  std::atomic<int> checks_{0};
  std::string lastUser_;
};

}  // namespace ostrel::platform
