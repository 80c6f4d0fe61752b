#pragma once

// Time-based one-time passwords (RFC 6238 over the HOTP truncation of RFC 4226)
// from an otpauth URI or a bare Base32 secret.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"
#include "core/errors.h"
#include "core/utils/clock.h"

namespace ostrel {

enum class TotpParseReason {
  empty,
  invalidUri,
  unsupportedScheme,
  hotpUnsupported,
  missingSecret,
  invalidSecret,
  invalidAlgorithm,
  invalidDigits,
  invalidPeriod,
};

std::string_view totpParseReasonName(TotpParseReason reason) noexcept;

// what() reads "TotpParseError(<reason>): <message>"; message() is the bare English text.
class TotpParseError : public Error {
 public:
  TotpParseError(TotpParseReason reason, std::string message);
  TotpParseReason reason() const noexcept { return reason_; }
  const std::string& message() const noexcept { return message_; }

 private:
  TotpParseReason reason_;
  std::string message_;
};

// RFC 4648 Base32 as TOTP secrets are written: white space and "=" ignored,
// either letter case, leftover bits dropped. Throws TotpParseError(invalidSecret).
SecureBytes decodeTotpBase32(std::string_view text);

class TotpConfig {
 public:
  static TotpConfig parse(std::string_view text);

  ByteView secret() const noexcept { return secret_->view(); }
  const std::string& algorithm() const noexcept { return algorithm_; }
  int digits() const noexcept { return digits_; }
  std::int64_t period() const noexcept { return period_; }
  const std::optional<std::string>& issuer() const noexcept { return issuer_; }
  const std::optional<std::string>& account() const noexcept { return account_; }
  // The setup text to store: a URI input trimmed, a bare secret as an otpauth URI.
  const std::string& uri() const noexcept { return *uri_; }

  std::string currentCode(const Clock& clock = Clock::system()) const;
  // 1..period: seconds until the code changes.
  std::int64_t secondsRemaining(const Clock& clock = Clock::system()) const;

  std::string codeAt(std::int64_t unixMillis) const;
  std::int64_t secondsRemainingAt(std::int64_t unixMillis) const;

 private:
  TotpConfig() = default;
  std::shared_ptr<const SecureBytes> secret_;
  std::string algorithm_ = "SHA1";
  int digits_ = 6;
  std::int64_t period_ = 30;
  std::optional<std::string> issuer_;
  std::optional<std::string> account_;
  std::shared_ptr<const std::string> uri_;  // wiped with the last copy
};

}  // namespace ostrel
