/*
 * Builds two settings cards for the application lock, one for the password and system
 * authentication, the other for the auto-lock delay. Their controls work on the settings object
 * that the tab context points to: a handler writes the value, saves, and then has the tab load its
 * lock state again. The password itself does not pass through here; its dialog reports just
 * whether it was changed.
 */
#include "app/settings/app_lock_settings_cards.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/settings/change_app_password_dialog.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/glyphs/material_glyph.h"

namespace ostrel {
namespace {

// Both parameters are taken by value, so they live in the coroutine while the dialog is open.
// Afterwards the context is tested again, because the settings page may have gone, and a cancelled
// dialog reloads nothing.
QCoro::Task<> changePassword(QPointer<QWidget> context, SettingsTabContext tab) {
  const bool changed = co_await showChangeAppPasswordDialog(context);
  if (changed && context) tab.loadAppLockState();
}

}  // namespace

QWidget* buildApplicationPasswordSettingsCard(QWidget* context, const SettingsTabContext& tab) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QList<QWidget*> children;
  children << settings_ui::titleRow("lock", texts.settingsApplicationPassword());
  auto* change = new QPushButton(texts.settingsChangeAppPassword());
  change->setObjectName("settingsChangeAppPassword");
  applyButtonStyle(change, elevatedBtnStyle());
  change->setIcon(materialGlyphIcon("edit", QColor(Qt::white), 18));
  QPointer<QWidget> guard = context;
  QObject::connect(change, &QPushButton::clicked, change, [guard, tab] { changePassword(guard, tab); });
  children << change;
  // Without system authentication the switch is left out and its stored setting stays untouched.
  if (tab.localAuthAvailable) {
    auto* localAuth = new settings_ui::SwitchRow(texts.settingsUseSystemAuthentication(), {},
                                                 tab.settings->appLockLocalAuthEnabled, [tab](bool on) {
                                                   tab.settings->appLockLocalAuthEnabled = on;
                                                   tab.save();
                                                   tab.loadAppLockState();
                                                 });
    localAuth->setObjectName("settingsAppLockLocalAuth");
    children << localAuth;
  }
  return settings_ui::sectionCard(context, children);
}

QWidget* buildAutoLockSettingsCard(QWidget* context, const SettingsTabContext& tab) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QList<settings_ui::DropdownChoice> choices;
  // 0 stands for never locking by itself and gets its own text and icon. The others are plain
  // minutes: 5 reads "5 min" and is stored as 5.
  for (const int minutes : {0, 1, 2, 5, 10, 15, 30}) {
    choices << settings_ui::DropdownChoice{minutes,
                                           minutes == 0 ? texts.settingsNever() : QStringLiteral("%1 min").arg(minutes),
                                           minutes == 0 ? "timer_off" : "timer"};
  }
  auto* delay =
      new settings_ui::Dropdown("timer", choices, tab.settings->appLockAutoLockMinutes, [tab](const QVariant& value) {
        tab.settings->appLockAutoLockMinutes = value.toInt();
        tab.save();
        tab.loadAppLockState();
      });
  delay->setObjectName("settingsAutoLockMinutes");
  return settings_ui::sectionCard(context, {settings_ui::titleRow("timer", texts.settingsAutoLock()), delay});
}

}  // namespace ostrel
