/*
 * Checks a password through a PAM transaction whose prompts are answered by the program itself.
 * checkOwnerPassword wraps the password in a Conversation on its stack and gives PAM a pointer to
 * it; while authenticating, PAM calls converse, which copies the password into its answers.
 * isDeviceSupported only opens and closes a transaction, without asking for anything.
 */
#include "platform/linux/pam_local_authentication.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ostrel::platform {
namespace {

struct Conversation {
  // A view, not a copy: the caller's bytes and this struct must outlive the PAM handle.
  std::string_view password;
};

// Answers every hidden prompt with the password and every visible one with
// nothing: no prompt reaches a terminal. PAM frees the answers.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // Zeroed, so a prompt that is skipped keeps a null resp and the cleanup below can tell which
  // entries hold a copy. PAM releases the answers with free, so they must come from calloc and
  // malloc.
  auto* answers = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF) continue;
    char* copy = static_cast<char*>(std::malloc(conversation->password.size() + 1));
    if (copy == nullptr) {
      // Only entries before i can hold a copy. strlen reaches the end of each, because
      // checkOwnerPassword refuses a password with a NUL inside.
      for (int j = 0; j < i; ++j) {
        if (answers[j].resp) {
          explicit_bzero(answers[j].resp, strlen(answers[j].resp));
          std::free(answers[j].resp);
        }
      }
      std::free(answers);
      return PAM_BUF_ERR;
    }
    memcpy(copy, conversation->password.data(), conversation->password.size());
    copy[conversation->password.size()] = '\0';
    answers[i].resp = copy;
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

std::string PamLocalAuthentication::currentUserName() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user id without an entry is not an error to getpwuid_r: it returns 0 and leaves found null.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  // pw_name points into buffer, so the name is copied into the result before buffer goes.
  return found->pw_name;
}

bool PamLocalAuthentication::isDeviceSupported() {
  const std::string user = currentUserName();
  if (user.empty()) return false;
  Conversation conversation;
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  const int rc = ::pam_start(service_.c_str(), user.c_str(), &conv, &handle);
  if (handle != nullptr) ::pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

bool PamLocalAuthentication::checkOwnerPassword(std::string_view userName, std::string_view password) noexcept {
  // An embedded NUL would cut the password short inside PAM.
  if (password.empty() || password.find('\0') != std::string_view::npos) return false;
  const std::string user = userName.empty() ? currentUserName() : std::string(userName);
  if (user.empty()) return false;
  Conversation conversation{password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  int rc = ::pam_start(service_.c_str(), user.c_str(), &conv, &handle);
  if (rc != PAM_SUCCESS) {
    if (handle != nullptr) ::pam_end(handle, rc);
    return false;
  }
  rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // An expired or locked account does not count as the owner proving themselves.
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  ::pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

}  // namespace ostrel::platform
