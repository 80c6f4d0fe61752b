#pragma once

// New SSH key pairs as the two texts OpenSSH reads: an unencrypted
// "openssh-key-v1" private key and an authorized-keys public line.

#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.h"

namespace ostrel {

enum class SshKeyAlgorithmKind { ed25519, rsa3072, rsa4096, ecdsaP256, ecdsaP384, ecdsaP521 };

struct SshGeneratedKeyPair {
  SecureBytes privateKeyText;  // UTF-8 text, armoured, ends with a line feed
  std::string publicKeyLine;   // "<type> <base64 blob>[ <comment>]", no line feed
  // Handed back exactly as given for the caller to store; it does not protect
  // the private key text.
  SecureBytes passphrase;
  std::string comment;  // trimmed
};

// Blocks the calling thread (RSA 4096 takes seconds). Raises Error when the key
// generator fails.
SshGeneratedKeyPair generateSshKeyPair(SshKeyAlgorithmKind kind, std::string_view comment, std::string_view passphrase);

inline constexpr std::string_view kOpensshPrivateKeyBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view kOpensshPrivateKeyEnd = "-----END OPENSSH PRIVATE KEY-----";

namespace ssh_key_detail {
// The key type named at the start of an SSH wire public-key blob. FormatError
// "Truncated SSH key blob" or "Invalid SSH key blob length".
std::string sshWirePublicKeyType(ByteView blob);
std::string authorizedKeysLine(ByteView publicKeyBlob, std::string_view comment);
}  // namespace ssh_key_detail

}  // namespace ostrel
