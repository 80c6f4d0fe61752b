#pragma once

// The secure share dialogs: an item's text, a typed text, a picked file or an
// attached file, encrypted into a share file for one trusted device or with a
// password, and handed to the share sheet. In password mode the dialog then
// shows the password for the user to send by another way.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "core/crypto/secure_bytes.h"

class QWidget;

namespace ostrel {

struct SecureShareContent {
  enum class Kind { item, textOrFile, attachment };
  Kind kind = Kind::textOrFile;
  // item: its plain text and title (the subject of the share).
  QString itemText;
  QString itemTitle;
  // attachment: its bytes and safe name.
  std::shared_ptr<const SecureBytes> attachmentBytes;
  QString attachmentName;
};

// Completes when the dialog closes. A click outside never closes it; Esc
// closes the text, file and attachment dialog only.
QCoro::Task<> showSecureShareDialog(QWidget* context, SecureShareContent content);

}  // namespace ostrel
