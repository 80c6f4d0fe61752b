#include "app/settings/extension_settings_tab.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/bridge/extension_bridge.h"
#include "app/bridge/extension_pair_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/extension_settings_dialogs.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/line_height_label.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/worker_task.h"
#include "core/bridge/native_host_installer.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr QRgb kGreen = style::kSuccess;
constexpr QRgb kPaleGreen = style::kSuccessTint;
constexpr QRgb kPaleRed = style::kDangerTint;
constexpr QRgb kAmber = style::kOnWarningTint;
constexpr QRgb kPaleAmber = style::kWarningTint;

QLabel* plain(const QString& text, const QFont& font, QColor color) {
  auto* label = new QLabel(text);
  // Labels, origins and titles come from extensions and vaults.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  style::applyText(label, font, color);
  return label;
}

// What extensions, vaults and sites named: broken inside a word too long for
// a line, so that no such text widens the tab past the window, and cut after
// `maxLines` lines (0: never).
LineHeightLabel* wrapped(const QString& text, const QFont& font, QColor color, int maxLines) {
  auto* label = new LineHeightLabel(text, QFontMetrics(font).lineSpacing());
  label->setMaxLines(maxLines);
  style::applyText(label, font, color);
  return label;
}

QLabel* glyph(const QString& name, QColor color, int size) {
  auto* label = new QLabel();
  label->setPixmap(materialGlyphPixmap(name, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

struct KindLook {
  QString glyph;
  QColor color;
};

KindLook lookOf(bridge::ExtensionActivityKind kind) {
  switch (kind) {
    case bridge::ExtensionActivityKind::pair:
      return {"link", QColor::fromRgba(style::kAccent)};
    case bridge::ExtensionActivityKind::search:
      return {"search", QColor::fromRgba(style::kHintInk)};
    case bridge::ExtensionActivityKind::fill:
      return {"bolt", QColor::fromRgba(kGreen)};
    case bridge::ExtensionActivityKind::deny:
      return {"block", QColor::fromRgba(style::kErrorRed)};
    case bridge::ExtensionActivityKind::unlockRequest:
      return {"lock_open", style::withOpacity(style::kAccent, 0.8)};
    case bridge::ExtensionActivityKind::error:
      break;
  }
  return {"error", QColor::fromRgba(style::kErrorRed)};
}

// The log keeps a search's detail as the bridge wrote it, "3 match(es)"; the
// window says it in its language.
QString searchMatches(const QString& detail, const AppLocalizations& texts) {
  static const QRegularExpression matches(QStringLiteral("^(\\d+) match\\(es\\)$"));
  const QRegularExpressionMatch match = matches.match(detail);
  return match.hasMatch() ? texts.bridgeSearchMatches(match.captured(1)) : detail;
}

}  // namespace

QString relativeTime(std::int64_t nowMs, std::int64_t atMs, const AppLocalizations* language) {
  const AppLocalizations& texts = language != nullptr ? *language : appTextsOrEnglish(nullptr);
  const std::int64_t seconds = std::max<std::int64_t>(0, nowMs - atMs) / 1000;
  if (seconds < 60) return texts.bridgeJustNow();
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return texts.bridgeMinutesAgo(QString::number(minutes));
  const std::int64_t hours = minutes / 60;
  if (hours < 24) return texts.bridgeHoursAgo(QString::number(hours));
  return texts.bridgeDaysAgo(QString::number(hours / 24));
}

QString activityTitle(const bridge::ExtensionActivityEntry& entry, const AppLocalizations* language) {
  const AppLocalizations& texts = language != nullptr ? *language : appTextsOrEnglish(nullptr);
  const bool hasDetail = entry.detail.has_value();
  const QString detail = QString::fromStdString(entry.detail.value_or(""));
  switch (entry.kind) {
    case bridge::ExtensionActivityKind::pair:
      return entry.detail == "pair_accepted" ? texts.bridgePairingAccepted() : texts.bridgePairingEvent();
    case bridge::ExtensionActivityKind::search:
      return hasDetail ? texts.bridgeSearchDetail(searchMatches(detail, texts)) : texts.bridgeSearch();
    case bridge::ExtensionActivityKind::fill:
      return entry.entryTitle ? texts.bridgeFilled(QString::fromStdString(*entry.entryTitle))
                              : texts.bridgeFilledEntry();
    case bridge::ExtensionActivityKind::deny:
      return hasDetail ? texts.bridgeDeniedDetail(detail) : texts.bridgeDenied();
    case bridge::ExtensionActivityKind::unlockRequest:
      return texts.bridgeUnlockRequested();
    case bridge::ExtensionActivityKind::error:
      break;
  }
  return hasDetail ? texts.bridgeErrorDetail(detail) : texts.bridgeError();
}

QString browserLabel(const QString& browser) {
  if (browser == QLatin1String("chrome")) return QStringLiteral("Chrome");
  if (browser == QLatin1String("firefox")) return QStringLiteral("Firefox");
  if (browser == QLatin1String("edge")) return QStringLiteral("Edge");
  if (browser == QLatin1String("safari")) return QStringLiteral("Safari");
  if (browser == QLatin1String("brave")) return QStringLiteral("Brave");
  return browser;
}

ExtensionSettingsTab::ExtensionSettingsTab(ExtensionBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(&bridge), column_(new QVBoxLayout(this)) {
  setObjectName("extensionSettingsTab");
  // 12 below the tab header, as the other tabs' cards stand.
  column_->setContentsMargins(16, 12, 16, 16);
  column_->setSpacing(16);
  // Every new entry (a pairing made meanwhile included) redraws the cards.
  connect(&bridge.activity(), &ExtensionActivityLog::changed, this, [this] {
    if (!loading_ && bridge_) pairings_ = bridge_->pairings().pairings();
    if (!loading_) refresh();
  });
  connect(&bridge.pairings(), &ExtensionPairingStore::changed, this, [this] {
    if (!loading_ && bridge_) pairings_ = bridge_->pairings().pairings();
    if (!loading_) refresh();
  });
  // The state line says what the bridge does now: it may stop or pause at any time.
  connect(&bridge.server(), &ExtensionServer::runningChanged, this, [this] {
    if (!loading_) refresh();
  });
  refresh();
  reload();
}

QCoro::Task<> ExtensionSettingsTab::reload() {
  QPointer<ExtensionSettingsTab> self(this);
  loading_ = true;
  loadFailed_ = false;
  refresh();
  if (!bridge_) co_return;
  bool loaded = false;
  try {
    bridge_->pairings().load();
    loaded = co_await bridge_->activity().load();
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionSettings] reading the pairings: ") + e.what());
  }
  if (!self || !bridge_) co_return;
  if (loaded) pairings_ = bridge_->pairings().pairings();
  loading_ = false;
  loadFailed_ = !loaded;
  refresh();
}

bool ExtensionSettingsTab::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  const QEvent::Type type = event->type();
  if ((type == QEvent::LanguageChange || type == QEvent::Polish || type == QEvent::Show) &&
      appTextsOrEnglish(this).localeName() != builtLanguage_)
    refresh();
  return handled;
}

void ExtensionSettingsTab::refresh() {
  builtLanguage_ = appTextsOrEnglish(this).localeName();
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  if (loadFailed_) {
    const AppLocalizations& texts = appTextsOrEnglish(this);
    auto* notice = plain(texts.bridgeLoadFailed(), style::font(14), QColor::fromRgba(style::kErrorRed));
    notice->setObjectName("bridgeLoadFailed");
    layout->addWidget(notice);
    auto* retry = styledButton(texts.bridgeRetry(), ostrelSoftFilledButtonStyle(), "bridgeRetry");
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    layout->addWidget(retry, 0, Qt::AlignLeft);
  } else if (loading_ || !bridge_) {
    auto* busy = new QProgressBar();
    busy->setObjectName("bridgeLoading");
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(4);
    layout->addWidget(busy);
  } else {
    layout->addWidget(serverCard());
    layout->addWidget(pairingsCard());
    layout->addWidget(activityCard());
  }
  layout->addStretch(1);
  body_ = body;
  column_->addWidget(body);
}

QWidget* ExtensionSettingsTab::serverCard() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const ExtensionServer& server = bridge_->server();
  const bool running = server.running() && !server.paused();
  auto* status = new QWidget();
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(10);
  auto* chip = new QLabel();
  chip->setFixedSize(32, 32);
  chip->setAlignment(Qt::AlignCenter);
  // Paused is neither up nor down: it comes back on its own. Each glyph is
  // the ink made for its tint: the plain red or green does not read on that
  // tint over a light grey desktop card.
  const bool paused = server.paused();
  const QColor glyph = paused    ? style::themedInk(chip, QColor::fromRgba(kAmber))
                       : running ? style::Palette::of(chip).onSuccessTint
                                 : style::themedInk(chip, QColor::fromRgba(style::kOnDangerTint));
  chip->setPixmap(
      materialGlyphPixmap(paused ? "pause" : (running ? "check" : "close"), glyph, 20, chip->devicePixelRatioF()));
  chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;")
                          .arg(style::qss(chip, paused ? kPaleAmber : (running ? kPaleGreen : kPaleRed))));
  statusRow->addWidget(chip);
  const QString state = paused ? texts.bridgePaused() : (running ? texts.bridgeRunning() : texts.bridgeStopped());
  auto* statusText = plain(state, style::font(15, 600), QColor::fromRgba(style::kTitleInk));
  statusText->setObjectName("bridgeServerStatus");
  statusRow->addWidget(statusText, 1);

  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  auto* socket =
      wrapped(texts.bridgeSocket(server.socketPath().isEmpty() ? texts.bridgeNotStarted() : server.socketPath()), mono,
              QColor::fromRgba(style::kHintInk), 0);
  socket->setObjectName("bridgeSocketPath");
  socket->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* install = styledButton(texts.bridgeInstallManifests(), elevatedBtnStyle(), "bridgeInstallManifests");
  install->setIcon(materialGlyphIcon("download", Qt::white, 18));
  install->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(install, &QPushButton::clicked, this, [this] { installManifests(); });
  return settings_ui::sectionCard(this, {status, socket, install});
}

QCoro::Task<> ExtensionSettingsTab::installManifests() {
  QPointer<ExtensionSettingsTab> self(this);
  if (!bridge_) co_return;
  const bridge::NativeHostContext context = bridge_->nativeHostContext();
  auto job = [context] { return bridge::installNativeHostManifests(context); };
  try {
    co_await runOnWorker(std::move(job));
    if (self) showSuccessSnackBar(self, appTextsOrEnglish(self).bridgeManifestsInstalled());
  } catch (const std::exception& e) {
    if (self)
      showErrorSnackBar(self,
                        appTextsOrEnglish(self).bridgeManifestsFailed(errorToastText(e, appTextsOrEnglish(self))));
  }
}

QWidget* ExtensionSettingsTab::pairingsCard() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QList<QWidget*> children;
  children << plain(texts.bridgePairedExtensions(), style::font(16, 600), QColor::fromRgba(style::kTitleInk));
  if (pairings_.empty()) {
    auto* none = plain(texts.bridgeNoPairings(), style::font(13), QColor::fromRgba(style::kHintInk));
    none->setObjectName("bridgeNoPairings");
    children << none;
  }
  for (const bridge::PairedExtension& pairing : pairings_) children << pairingTile(pairing);
  return settings_ui::sectionCard(this, children);
}

QWidget* ExtensionSettingsTab::pairingTile(const bridge::PairedExtension& pairing) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* tile = new QWidget();
  tile->setObjectName("bridgePairingTile");
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  row->addWidget(settings_ui::sectionIcon("extension"), 0, Qt::AlignTop);
  auto* text = new QWidget();
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* title =
      wrapped(QString::fromStdString(pairing.label), style::font(14, 600), QColor::fromRgba(style::kTitleInk), 2);
  title->setObjectName("bridgePairingLabel");
  lines->addWidget(title);
  auto* browser = wrapped(browserLabel(QString::fromStdString(pairing.browser)) + QStringLiteral(" \u2022 ") +
                              shortExtensionId(QString::fromStdString(pairing.extensionId)),
                          style::font(12), QColor::fromRgba(style::kHintInk), 2);
  browser->setObjectName("bridgePairingBrowser");
  lines->addWidget(browser);
  lines->addWidget(plain(
      texts.bridgeLastSeen(relativeTime(bridge_->server().dependencies().clock->nowMs(), pairing.lastSeenAtMs, &texts)),
      style::font(12), QColor::fromRgba(style::kHintInk)));
  row->addWidget(text, 1);

  auto* more = new QToolButton();
  more->setObjectName("bridgePairingMenu");
  more->setIcon(materialGlyphIcon("more_vert", QColor::fromRgba(style::kHintInk), 20));
  more->setAutoRaise(true);
  more->setPopupMode(QToolButton::InstantPopup);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  auto* menu = new QMenu(more);
  QAction* renameAction = menu->addAction(texts.bridgeRename());
  renameAction->setObjectName("bridgeRenameAction");
  QAction* revokeAction = menu->addAction(texts.bridgeRevoke());
  revokeAction->setObjectName("bridgeRevokeAction");
  connect(renameAction, &QAction::triggered, this, [this, pairing] { rename(pairing); });
  connect(revokeAction, &QAction::triggered, this, [this, pairing] { revoke(pairing); });
  more->setMenu(menu);
  row->addWidget(more, 0, Qt::AlignTop);
  return tile;
}

QCoro::Task<> ExtensionSettingsTab::rename(bridge::PairedExtension pairing) {
  QPointer<ExtensionSettingsTab> self(this);
  QCoro::Task<std::optional<QString>> asking = showRenameExtensionDialog(this, QString::fromStdString(pairing.label));
  const std::optional<QString> label = co_await std::move(asking);
  if (!self || !bridge_ || !label || label->isEmpty()) co_return;
  try {
    bridge_->pairings().rename(pairing.pairingId, label->toStdString());
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionSettings] renaming a pairing: ") + e.what());
    showErrorSnackBar(this, appTextsOrEnglish(this).bridgeRenameFailed());
  }
  reload();
}

QCoro::Task<> ExtensionSettingsTab::revoke(bridge::PairedExtension pairing) {
  QPointer<ExtensionSettingsTab> self(this);
  QCoro::Task<bool> asking = showRevokePairingDialog(this, browserLabel(QString::fromStdString(pairing.browser)),
                                                     QString::fromStdString(pairing.label));
  const bool confirmed = co_await std::move(asking);
  if (!self || !bridge_ || !confirmed) co_return;
  bool revoked = false;
  try {
    QCoro::Task<> removing = bridge_->pairings().remove(pairing.pairingId);
    co_await std::move(removing);
    revoked = true;
  } catch (const std::exception& e) {
    log::warn("bridge", std::string("[ExtensionSettings] revoking a pairing: ") + e.what());
  }
  if (!self) co_return;
  if (revoked)
    showSuccessSnackBar(self, appTextsOrEnglish(self).bridgeRevoked());
  else
    showErrorSnackBar(self, appTextsOrEnglish(self).bridgeRevokeFailed());
  reload();
}

QWidget* ExtensionSettingsTab::activityCard() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::vector<bridge::ExtensionActivityEntry> entries = bridge_->activity().entries();
  auto* heading = new QWidget();
  auto* headingRow = new QHBoxLayout(heading);
  headingRow->setContentsMargins(0, 0, 0, 0);
  headingRow->addWidget(plain(texts.bridgeRecentActivity(), style::font(16, 600), QColor::fromRgba(style::kTitleInk)),
                        1);
  auto* clear = styledButton(texts.bridgeClear(), ostrelSoftFilledButtonStyle(), "bridgeClearActivity");
  clear->setEnabled(!entries.empty());
  connect(clear, &QPushButton::clicked, this, [this] { clearActivity(); });
  headingRow->addWidget(clear);
  QList<QWidget*> children{heading};
  if (entries.empty()) {
    auto* none = plain(texts.bridgeNoActivity(), style::font(13), QColor::fromRgba(style::kHintInk));
    none->setObjectName("bridgeNoActivity");
    children << none;
  }
  int shown = 0;
  for (auto entry = entries.rbegin(); entry != entries.rend() && shown < kShownActivityRows; ++entry, ++shown)
    children << activityRow(*entry);
  return settings_ui::sectionCard(this, children, 8);
}

QWidget* ExtensionSettingsTab::activityRow(const bridge::ExtensionActivityEntry& entry) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* row = new QWidget();
  row->setObjectName("bridgeActivityRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  const KindLook look = lookOf(entry.kind);
  layout->addWidget(glyph(look.glyph, look.color, 20), 0, Qt::AlignTop);
  auto* text = new QWidget();
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  auto* title = wrapped(activityTitle(entry, &texts), style::font(13, 500), QColor::fromRgba(style::kBodyInk), 2);
  title->setObjectName("bridgeActivityTitle");
  lines->addWidget(title);
  QString second = relativeTime(bridge_->server().dependencies().clock->nowMs(), entry.tsMs, &texts) +
                   QStringLiteral(" \u2022 ") + QString::fromStdString(entry.extensionLabel);
  if (entry.origin) second += QStringLiteral(" \u2022 ") + QString::fromStdString(*entry.origin);
  auto* detail = wrapped(second, style::font(12), QColor::fromRgba(style::kHintInk), 2);
  detail->setObjectName("bridgeActivityDetail");
  lines->addWidget(detail);
  layout->addWidget(text, 1);
  return row;
}

QCoro::Task<> ExtensionSettingsTab::clearActivity() {
  QPointer<ExtensionSettingsTab> self(this);
  if (!bridge_) co_return;
  const bool cleared = co_await bridge_->activity().clear();
  if (!self) co_return;
  if (cleared)
    showInfoSnackBar(self, appTextsOrEnglish(self).bridgeActivityCleared());
  else
    showErrorSnackBar(self, appTextsOrEnglish(self).bridgeClearFailed());
}

}  // namespace ostrel

#include "moc_extension_settings_tab.cpp"
