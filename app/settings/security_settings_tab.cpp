/*
 * Builds the Security tab as a column of cards. The handlers hold copies of the tab context,
 * through which they change the shared settings record. The low-memory switch and the clipboard
 * delay change it, then ask for a rebuild and a save; the default site is instead written through
 * the services' writer on each edit, with its text kept in the context so that a rebuilt tab shows
 * it again. The erase card only starts confirmAndEraseAllData.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "app/app/app_services.h"
#include "app/app/default_site_writer.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/app_lock_settings_cards.h"
#include "app/settings/secure_uninstall_dialog.h"
#include "app/settings/settings_screen.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/log.h"
#include "core/settings/settings_service.h"

namespace ostrel {
namespace {

// The label on the left (two fifths, weight 500), the value right-aligned.
QWidget* infoRow(const QString& label, const QString& value, const char* name) {
  auto* row = new QWidget();
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* left = new QLabel(label);
  left->setWordWrap(true);
  style::applyText(left, style::font(13, 500), QColor::fromRgba(style::kText));
  auto* right = new QLabel(value);
  right->setObjectName("settingsInfoValue");
  right->setWordWrap(true);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  style::applyText(right, style::font(13), QColor::fromRgba(style::kBodyInk));
  // The stretch factors share the width 2 to 3: of 500 free pixels the label gets 200 and the
  // value 300.
  layout->addWidget(left, 2);
  layout->addWidget(right, 3);
  return row;
}

// Shows the costs that argon2idWriteParamsFor derives from the current settings, not those stored
// in an existing vault. Memory is rounded to whole MiB: 65536 KiB shows as 64, and 1500 KiB (1.46)
// as 1.
QString hashingText(const Settings& settings, const AppLocalizations& texts) {
  const Argon2idParams params = argon2idWriteParamsFor(settings);
  const auto mib = static_cast<int>(std::lround(params.memoryKiB / 1024.0));
  return texts.settingsArgon2Params().arg(QString::number(mib), QString::number(params.iterations),
                                          QString::number(params.parallelism));
}

QWidget* vaultSecurityCard(QWidget* context, const SettingsTabContext& tab, const AppLocalizations& texts) {
  auto* lowMemory = new settings_ui::SwitchRow(texts.settingsLowMemoryMode(), texts.settingsLowMemoryModeSubtitle(),
                                               tab.settings->useLowMemoryArgon2, [tab](bool on) {
                                                 // The record must change before the rebuild, because
                                                 // the hashing row reads it only while the card is
                                                 // being built.
                                                 tab.settings->useLowMemoryArgon2 = on;
                                                 tab.rebuild();
                                                 // Also sets the costs of the next key file written.
                                                 tab.save();
                                               });
  lowMemory->setObjectName("settingsLowMemoryMode");
  // The storage format is a fixed text, while the hashing row is computed from the settings each
  // time the card is built.
  return settings_ui::sectionCard(
      context,
      {settings_ui::titleRow("shield", texts.settingsVaultSecurity()),
       settings_ui::description(texts.settingsVaultSecurityDescription()),
       infoRow(texts.settingsStorageFormat(), QStringLiteral("v3 — Argon2id · AES-256-GCM · X25519"),
               "settingsStorageFormatRow"),
       infoRow(texts.settingsPasswordHashing(), hashingText(*tab.settings, texts), "settingsPasswordHashingRow"),
       lowMemory});
}

QWidget* defaultSiteCard(QWidget* context, const SettingsTabContext& tab, const AppLocalizations& texts) {
  OstrelTextField* field = settings_ui::textField("language", texts.settingsDefaultSite(), texts.passphraseSiteHint());
  field->setObjectName("settingsDefaultSite");
  // Filled before the signal is connected; otherwise building the tab would already count as an
  // edit and start a write.
  field->edit()->setText(*tab.defaultSiteText);
  QPointer<QWidget> guard = context;
  QLineEdit* edit = field->edit();
  // textChanged fires for each edit, and also for setText from code. The text is kept in the
  // context first, so it survives a rebuild even before the write has ended.
  QObject::connect(edit, &QLineEdit::textChanged, field, [tab, guard](const QString& text) {
    *tab.defaultSiteText = text;
    if (!guard) return;
    AppServices& services = AppServices::of(guard);
    SettingsService* settings = &services.settings();
    // The key store may be slow or ask the user: the write runs on a worker.
    services.defaultSiteWriter().write(text.toStdString(), [tab, guard, settings](std::exception_ptr failure) {
      // The answer arrives later, when the settings window may be gone; it is then dropped without
      // a message.
      if (!guard) return;
      // Rethrowing lets the toast helper handle the worker's failure like an ordinary exception.
      // std::rethrow_exception needs a non-null pointer, so the writer must call back only with a
      // real failure.
      runWithErrorToast(guard, [&] { std::rethrow_exception(failure); });
      // The stored site is unchanged: the field shows it again (the tab may
      // have been rebuilt meanwhile, so the field is looked up).
      const QString stored = QString::fromStdString(settings->defaultPassphraseDerivationSite().value_or(""));
      *tab.defaultSiteText = stored;
      // Finds the field by the object name set at the top of this function; the two names must
      // stay the same.
      auto* shown = guard->findChild<OstrelTextField*>("settingsDefaultSite");
      if (!shown) return;
      // Without the blocker, setText would emit textChanged and start another write, of the text
      // that is already stored. Since the handler does not run, the context's text is set by hand
      // above.
      const QSignalBlocker quiet(shown->edit());
      shown->edit()->setText(stored);
    });
  });
  return settings_ui::sectionCard(context, {settings_ui::titleRow("password", texts.settingsDefaultSiteTitle()),
                                            settings_ui::description(texts.settingsDefaultSiteDescription()), field});
}

// The value of each entry is the delay in seconds that goes into the settings, with -1 for
// "Never": choosing "One minute" stores 60. The entry shown at first is the one matching the
// stored number.
QWidget* clipboardCard(QWidget* context, const SettingsTabContext& tab, const AppLocalizations& texts) {
  auto* delay = new settings_ui::Dropdown("content_paste_go",
                                          {{-1, texts.settingsNever(), "timer_off"},
                                           {10, texts.settingsTenSeconds(), "timer"},
                                           {30, texts.settingsThirtySeconds(), "timer"},
                                           {60, texts.settingsOneMinute(), "timer"}},
                                          tab.settings->clipboardAutoClearAfterSeconds, [tab](const QVariant& value) {
                                            tab.settings->clipboardAutoClearAfterSeconds = value.toInt();
                                            tab.rebuild();
                                            tab.save();
                                          });
  delay->setObjectName("settingsClipboardClear");
  return settings_ui::sectionCard(context, {settings_ui::titleRow("content_paste_go", texts.settingsClipboardTitle()),
                                            settings_ui::description(texts.settingsClipboardDescription()), delay});
}

// Drawn as a danger zone; the erase itself asks first.
QWidget* secureUninstallCard(QWidget* context, const AppLocalizations& texts) {
  QPointer<QWidget> guard = context;
  return settings_ui::dangerZone("settingsEraseAllData", texts.settingsEraseAllData(), texts.settingsEraseAllDataText(),
                                 texts.settingsEraseAllDataButton(), "settingsEraseAllDataButton", [guard] {
                                   // The returned task is dropped on purpose: a QCoro task starts
                                   // at once and runs on without its handle. The guard covers a
                                   // click handled after the tab's context has gone.
                                   if (guard) confirmAndEraseAllData(guard);
                                 });
}

}  // namespace

// The order of the calls is the order on screen, with the erase card last.
QWidget* buildSecurityTab(QWidget* context, const SettingsTabContext& tab) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 12, 16, 16);
  list->setSpacing(12);
  list->addWidget(buildApplicationPasswordSettingsCard(context, tab));
  list->addWidget(buildAutoLockSettingsCard(context, tab));
  list->addWidget(vaultSecurityCard(context, tab, texts));
  list->addWidget(defaultSiteCard(context, tab, texts));
  list->addWidget(clipboardCard(context, tab, texts));
  list->addWidget(secureUninstallCard(context, texts));
  // Takes up the spare height, so the cards stay together at the top instead of spreading out.
  list->addStretch(1);
  return content;
}

}  // namespace ostrel
