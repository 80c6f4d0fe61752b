#pragma once

#include <string>

#include "platform/api/local_authentication.h"

namespace ostrel::platform {

inline constexpr const char* kPamServiceName = "ostrel-vault";

// Device-owner authentication through PAM. Without an /etc/pam.d file of
// its own service name, PAM itself falls back to the "other" service
// (Debian's includes the common-auth stack). Run as a normal user, pam_unix
// can check only that user's own password (through its setgid helper); as
// root it checks any user.
class PamLocalAuthentication : public LocalAuthentication {
 public:
  explicit PamLocalAuthentication(std::string service = kPamServiceName) : service_(std::move(service)) {}

  // PAM can open a transaction for the current user.
  bool isDeviceSupported() override;
  bool checkOwnerPassword(std::string_view userName, std::string_view password) noexcept override;

  // The name of the user running the program; empty when unknown.
  static std::string currentUserName();

 private:
  std::string service_;
};

}  // namespace ostrel::platform
