#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {

// Root of every error the core raises; messages are short English texts that
// never carry a secret.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller passed a value of the wrong shape ("magic8" / "must be 8 bytes").
class ArgumentError : public Error {
 public:
  ArgumentError(std::string name, std::string message);
  const std::string& name() const noexcept { return name_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string name_;
  std::string message_;
};

// Bytes from disk or a peer that are not in the expected format.
class FormatError : public Error {
 public:
  using Error::Error;
};

// A tag that does not verify, a wrong key, or stored costs out of range: all
// look the same to the caller so nothing leaks which one it was.
class AuthenticationError : public Error {
 public:
  AuthenticationError() : Error("authentication failed") {}
};

// A file-system operation failed; the message names the operation and path.
class IoError : public Error {
 public:
  using Error::Error;
};

// No password key file of the vault opens with the password given.
class WrongPasswordError : public Error {
 public:
  WrongPasswordError() : Error("Wrong password") {}
};

// The user stopped the operation (dismissed a prompt, cancelled a check): not
// a failure, so callers end quietly instead of reporting it.
class CancelledError : public Error {
 public:
  CancelledError() : Error("cancelled") {}
};

// A vault name that cannot become a folder name, or that another vault holds.
class VaultNameError : public Error {
 public:
  enum class Reason { invalid, taken };
  VaultNameError(Reason reason, std::string message) : Error(std::move(message)), reason_(reason) {}
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

}  // namespace ostrel
