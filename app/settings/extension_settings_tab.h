#pragma once

// The "Browser extensions" tab of the settings: whether the bridge runs and
// where its socket is (with the button that installs the browsers'
// manifests), the paired extensions (rename, revoke) and the recent activity
// (clear). It follows the activity log, so a new pairing shows at once.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/bridge/extension_activity.h"
#include "core/bridge/extension_pairing.h"

class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class ExtensionBridge;

// "just now", "5m ago", "3h ago", "2d ago" for a time `nowMs - atMs` ago
// (French "à l'instant", "il y a 5 min"…); English without `texts`.
QString relativeTime(std::int64_t nowMs, std::int64_t atMs, const AppLocalizations* texts = nullptr);
// The first line of an activity row.
QString activityTitle(const bridge::ExtensionActivityEntry& entry, const AppLocalizations* texts = nullptr);
// "Chrome" for "chrome" and the other known ids, exactly; anything else as received.
QString browserLabel(const QString& browser);

inline constexpr int kShownActivityRows = 50;

class ExtensionSettingsTab : public QWidget {
  Q_OBJECT
 public:
  explicit ExtensionSettingsTab(ExtensionBridge& bridge, QWidget* parent = nullptr);

  bool isLoading() const { return loading_; }
  // The pairings or the activity log could not be read: a notice with Retry instead of the cards.
  bool loadFailed() const { return loadFailed_; }
  // Builds the cards again from the bridge's current state.
  void refresh();

 protected:
  // Built before it joins the window, or before the window's language
  // changed: the cards are drawn again in the language it speaks now.
  bool event(QEvent* event) override;

 private:
  QCoro::Task<> reload();
  QWidget* serverCard();
  QWidget* pairingsCard();
  QWidget* pairingTile(const bridge::PairedExtension& pairing);
  QWidget* activityCard();
  QWidget* activityRow(const bridge::ExtensionActivityEntry& entry);
  QCoro::Task<> installManifests();
  QCoro::Task<> rename(bridge::PairedExtension pairing);
  QCoro::Task<> revoke(bridge::PairedExtension pairing);
  QCoro::Task<> clearActivity();

  QPointer<ExtensionBridge> bridge_;
  QVBoxLayout* column_;
  QPointer<QWidget> body_;
  std::vector<bridge::PairedExtension> pairings_;
  bool loading_ = true;
  bool loadFailed_ = false;
  QString builtLanguage_;
};

}  // namespace ostrel
