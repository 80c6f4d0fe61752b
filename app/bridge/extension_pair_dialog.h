#pragma once

// The user's confirmation of a browser extension's pairing: who asks, and
// the short code that the extension shows on its options page. Accept only
// when the codes match.

#include <QCoro/QCoroTask>
#include <QString>

#include "app/bridge/extension_pair_coordinator.h"
#include "app/ui/widgets/ostrel_dialog_style.h"

class QPushButton;

namespace ostrel {

// "Google Chrome" for "chrome" and the other known ids, exactly; anything
// else as received.
QString prettyBrowser(const QString& browser);
// The id whole up to 12 characters; else its first 8, "…" and its last 4.
QString shortExtensionId(const QString& extensionId);

class ExtensionPairDialog : public OstrelAlertDialog {
  Q_OBJECT
 public:
  ExtensionPairDialog(const ExtensionPairRequest& request, QWidget* context);

 private:
  void decide(bool accepted);

  QPushButton* decline_ = nullptr;
  QPushButton* pair_ = nullptr;
  bool deciding_ = false;
};

// Shows the dialog on the window of `root` (a click outside does not close
// it); true only when the user pressed "Pair". False at once without a window.
QCoro::Task<bool> showExtensionPairDialog(QWidget* root, ExtensionPairRequest request);

}  // namespace ostrel
