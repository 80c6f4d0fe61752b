#include "app/settings/settings_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/backups/backup_location_list_screen.h"
#include "app/bridge/extension_bridge.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/extension_settings_tab.h"
#include "app/ui/error_toast.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/scroll_bar_margin.h"
#include "app/ui/widgets/scroll_wheel_guard.h"
#include "app/utils/worker_task.h"
#include "core/log.h"

namespace ostrel {
namespace {

constexpr int kMaxBodyWidth = 600;

struct TabData {
  QString label;
  QString glyph;
};

TabData tabData(int tab, const AppLocalizations& texts) {
  switch (tab) {
    case SettingsScreen::security:
      return {texts.settingsTabSecurity(), "lock"};
    case SettingsScreen::sync:
      return {texts.settingsTabSync(), "cloud"};
    case SettingsScreen::extensions:
      return {texts.settingsTabBrowserExtensions(), "extension"};
    case SettingsScreen::backups:
      return {texts.settingsTabBackups(), "backup"};
    default:
      return {texts.settingsTabGeneral(), "tune"};
  }
}

// A tab on the header's surface, in the header's theme: the fill and the ink
// come from one palette (the light accent on a dark page read 3.2-4.1:1).
QPushButton* tabButton(const QWidget* header, const TabData& data, bool selected) {
  const style::Palette inks = style::Palette::of(header);
  const QColor fill = selected ? inks.accent : inks.accentTint;
  QColor ink = inks.onAccent;
  // The tint is see-through: the ink is read on the tint over the header.
  if (!selected) ink = style::accentInkOn(header, style::shownOver(fill, inks.surface), 4.5);
  auto* button = new QPushButton(data.label);
  button->setObjectName("settingsTabButton");
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(materialGlyphIcon(data.glyph, ink, 16));
  button->setIconSize(QSize(16, 16));
  button->setFont(style::font(14, selected ? 500 : 400));
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                       " padding: 8px 10px; }")
                            .arg(style::qss(fill), style::qss(ink)));
  return button;
}

// The tab buttons on one row: centred while they fit. Where the labels do not
// fit, the tabs other than the selected one show their icon alone (the label
// becomes their tooltip), so all five stay in view; a scrolled row hid the
// fifth behind a thin bar at 560 px. Should even that not fit, the row
// scrolls sideways under a thin bar (the wheel moves it too) and the selected
// tab is brought into view. A wrapped row left "Browser extensions" alone on a line.
class TabRowScroll : public QScrollArea {
  static constexpr int kBarGap = 4;
  static constexpr int kBarHeight = 4;

 public:
  TabRowScroll(const std::vector<QPushButton*>& buttons, int spacing) : buttons_(buttons.begin(), buttons.end()) {
    setObjectName("settingsTabRow");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; border: none;"
                       " border-top: %2px solid transparent; }"
                       "QScrollBar::handle:horizontal { background: %3; border-radius: 2px;"
                       " min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(kBarHeight + kBarGap)
            .arg(kBarGap)
            .arg(style::qss(style::kScrollHandle)));
    horizontalScrollBar()->setSingleStep(24);
    auto* row = new QWidget();
    row->setObjectName("settingsTabWrap");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    for (QPushButton* button : buttons) layout->addWidget(button);
    layout->addStretch(1);
    setWidget(row);
    for (QPushButton* button : buttons) {
      button->ensurePolished();
      labels_ << button->text();
      button->setAccessibleName(button->text());
    }
    fullWidth_ = rowWidth();
    // The header's panel shows through (setWidget fills the row by default).
    row->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // The width the buttons take side by side, as they show now.
  int rowWidth() const { return widget()->sizeHint().width(); }
  // The width they take with every label shown.
  int fullRowWidth() const { return fullWidth_; }
  // Scrolled so the button shows whole, once the row has its width.
  void keepInView(QPushButton* button, int position) {
    focus_ = button;
    position_ = position;
    fitLabels();
    bringIntoView();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return widget()->sizeHint().height() + (width < rowWidth() ? kBarHeight + kBarGap : 0);
  }
  QSize sizeHint() const override { return {fullWidth_, heightForWidth(width())}; }
  QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    fitLabels();
    // The bar comes and goes with the width: the height follows.
    updateGeometry();
    bringIntoView();
  }
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    const int delta = event->angleDelta().x() != 0 ? event->angleDelta().x() : event->angleDelta().y();
    if (bar->maximum() == 0 || delta == 0) {
      event->ignore();
      return;
    }
    bar->setValue(bar->value() - delta * bar->singleStep() / 120);
    event->accept();
  }

 private:
  void fitLabels() {
    const bool compact = width() > 0 && width() < fullWidth_;
    for (qsizetype i = 0; i < buttons_.size(); ++i) {
      QPushButton* button = buttons_[i];
      if (!button) continue;
      const bool iconOnly = compact && button != focus_;
      const QString text = iconOnly ? QString() : labels_[i];
      if (button->text() == text) continue;
      button->setText(text);
      button->setToolTip(iconOnly ? labels_[i] : QString());
    }
    widget()->layout()->activate();
  }

  void bringIntoView() {
    if (!focus_ || width() <= 0) return;
    widget()->layout()->activate();
    horizontalScrollBar()->setValue(position_);
    ensureWidgetVisible(focus_, 0, 0);
  }

  QList<QPointer<QPushButton>> buttons_;
  QStringList labels_;
  int fullWidth_ = 0;
  QPointer<QPushButton> focus_;
  int position_ = 0;
};

}  // namespace

SettingsScreen::SettingsScreen(SettingsSection section, std::function<void()> onMenu, QWidget* parent)
    : QWidget(parent), onMenu_(std::move(onMenu)) {
  if (section == SettingsSection::browserExtensions) current_ = extensions;
  setObjectName("settingsScreen");
  AppServices& services = AppServices::of(this);
  // The menu button (narrow windows only) opens the shell's drawer.
  if (!onMenu_) onMenu_ = [shell = &services.shellController()] { shell->openDrawer(); };
  settings_ = services.settings().settings();
  defaultSiteText_ = std::make_shared<QString>(
      QString::fromStdString(services.settings().defaultPassphraseDerivationSite().value_or("")));
  deviceNameText_ = std::make_shared<QString>(QString::fromStdString(settings_->deviceName.value_or("")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuildNow();
  loadAppLockState();
  loadDeviceNameDefault();
  loadSyncTrustData();
}

void SettingsScreen::save() {
  AppServices& services = AppServices::of(this);
  const std::string chosenLocale = settings_->locale;
  if (runWithErrorToast(this, [&] { services.settings().saveSettings(settings_); })) return;
  // The service put the record back to what is stored: so do the controls and,
  // when the change was a language, the window.
  if (settings_->locale != chosenLocale)
    services.languageController().changeLanguage(QString::fromStdString(settings_->locale));
  *deviceNameText_ = QString::fromStdString(settings_->deviceName.value_or(""));
  loadDeviceNameDefault();
  scheduleRebuild();
}

SettingsTabContext SettingsScreen::tabContext() {
  QPointer<SettingsScreen> self = this;
  SettingsTabContext tab;
  tab.settings = settings_;
  tab.save = [self] {
    if (self) self->save();
  };
  tab.rebuild = [self] {
    if (self) self->scheduleRebuild();
  };
  tab.loadAppLockState = [self] {
    if (self) self->loadAppLockState();
  };
  tab.localAuthAvailable = localAuthAvailable_;
  tab.defaultSiteText = defaultSiteText_;
  tab.deviceNameText = deviceNameText_;
  tab.deviceIdentity = deviceIdentity_;
  tab.trustedDeviceCount = trustedDeviceCount_;
  tab.syncTrustLoading = syncTrustLoading_;
  tab.loadSyncTrustData = [self] {
    if (self) self->loadSyncTrustData();
  };
  return tab;
}

void SettingsScreen::selectTab(int index) {
  current_ = std::clamp(index, 0, static_cast<int>(backups));
  scheduleRebuild();
}

void SettingsScreen::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // Later, never inside the handler of a control the rebuild replaces.
  QTimer::singleShot(0, this, [this] {
    if (rebuildPending_) rebuildNow();
  });
}

void SettingsScreen::rebuildNow() {
  rebuildPending_ = false;
  scrollPositions_.clear();
  for (const auto& scroll : tabScrolls_) scrollPositions_ << (scroll ? scroll->verticalScrollBar()->value() : 0);
  tabScrolls_.clear();
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  builtLanguage_ = texts.localeName();

  auto* body = new QWidget();
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(0, 8, 0, 0);
  auto* column = new QWidget();
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  centre->addWidget(column);

  auto* header = new QWidget();
  header->setObjectName("settingsTabHeader");
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#settingsTabHeader { background: %1; border-radius: 20px; }")
                            .arg(style::qss(style::Palette::of(header).surface)));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 8, 8, 8);
  // Backups is shown before the browser extensions, whatever the enum's values.
  std::vector<QPushButton*> buttons;
  QPushButton* selected = nullptr;
  for (const int tab : {int(general), int(security), int(sync), int(backups), int(extensions)}) {
    QPushButton* button = tabButton(header, tabData(tab, texts), tab == current_);
    connect(button, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
    buttons.push_back(button);
    if (tab == current_) selected = button;
  }
  const int rowPosition = tabRow_ ? tabRow_->horizontalScrollBar()->value() : 0;
  auto* row = new TabRowScroll(buttons, 8);
  tabRow_ = row;
  headerRow->addWidget(row);
  auto* headerMargin = new QWidget();
  auto* headerMarginLayout = new QVBoxLayout(headerMargin);
  headerMarginLayout->setContentsMargins(16, 0, 16, 0);
  headerMarginLayout->addWidget(header);
  columnLayout->addWidget(headerMargin);
  // The body is as wide as the tabs need on one row, where the window has
  // the room; the tabs' cards keep the header's width.
  const QMargins around = headerRow->contentsMargins() + headerMarginLayout->contentsMargins();
  column->setMaximumWidth(std::max(kMaxBodyWidth, row->fullRowWidth() + around.left() + around.right()));

  auto* stack = new QStackedWidget();
  stack->setObjectName("settingsTabs");
  const SettingsTabContext context = tabContext();
  for (int tab = general; tab <= backups; ++tab) {
    // Only the shown tab is built; the others follow when they are picked.
    QWidget* content =
        tab != current_   ? new QWidget()
        : tab == general  ? buildGeneralPreferencesTab(this, context)
        : tab == security ? buildSecurityTab(this, context)
        : tab == sync     ? buildSignalingServersTab(this, context)
        : tab == extensions
            ? static_cast<QWidget*>(new ExtensionSettingsTab(ExtensionBridge::of(AppServices::of(this))))
            : new BackupLocationListScreen({.mode = BackupLocationListMode::manage, .embedded = true}, this);
    auto* scroll = new QScrollArea();
    useThinScrollBars(scroll);
    guardWheelInside(scroll);
    scroll->setObjectName(tab == general      ? "settingsGeneralTab"
                          : tab == security   ? "settingsSecurityTab"
                          : tab == sync       ? "settingsSyncTab"
                          : tab == extensions ? "settingsExtensionsTab"
                                              : "settingsBackupsTab");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // A thin bar in the page's right margin, so the cards keep the width of
    // the tab header whether or not the page scrolls.
    scroll->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    barStandsInRightMargin(scroll);
    stack->addWidget(scroll);
    tabScrolls_ << scroll;
  }
  stack->setCurrentIndex(current_);
  columnLayout->addWidget(stack, 1);

  auto* scaffold = new SecondaryScreenScaffold(
      {.title = new AppLogoScreenTitle(texts.applicationSettings(), 1), .body = body, .onMenu = onMenu_});
  content_ = scaffold;
  layout()->addWidget(scaffold);
  // The scroll positions come back once the new contents have their size.
  row->keepInView(selected, rowPosition);
  QTimer::singleShot(0, this, [self = QPointer<SettingsScreen>(this), positions = scrollPositions_] {
    if (!self) return;
    for (int i = 0; i < self->tabScrolls_.size() && i < positions.size(); ++i)
      if (self->tabScrolls_[i]) self->tabScrolls_[i]->verticalScrollBar()->setValue(positions[i]);
  });
}

void SettingsScreen::showEvent(QShowEvent* event) {
  // Built before it joined its window: speak the window's language.
  if (appTextsOrEnglish(this).localeName() != builtLanguage_) rebuildNow();
  QWidget::showEvent(event);
}

void SettingsScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) scheduleRebuild();
  QWidget::changeEvent(event);
}

QCoro::Task<> SettingsScreen::loadAppLockState() {
  QPointer<SettingsScreen> self = this;
  AppLockService* lock = &AppServices::of(this).appLock();
  bool available = false;
  try {
    available = co_await lock->isLocalAuthAvailable();
  } catch (const std::exception&) {
    available = false;
  }
  if (self) {
    self->localAuthAvailable_ = available;
    self->scheduleRebuild();
  }
  try {
    co_await lock->applyLockConfig();
  } catch (const std::exception& e) {
    log::warn("settings", std::string("applying the lock configuration failed: ") + e.what());
  }
}

QCoro::Task<> SettingsScreen::loadDeviceNameDefault() {
  if (!settings_->deviceName.value_or("").empty()) co_return;
  QPointer<SettingsScreen> self = this;
  auto job = [trust = &AppServices::of(this).trustManager()] { return trust->getDeviceIdentity(); };
  std::shared_ptr<const DeviceIdentity> identity;
  try {
    identity = co_await runOnWorker(std::move(job));
  } catch (const std::exception&) {
    co_return;  // the field stays empty
  }
  if (!self || !self->settings_->deviceName.value_or("").empty()) co_return;
  // Only what the field shows: the setting stays empty.
  *self->deviceNameText_ = QString::fromStdString(identity->deviceName);
  self->scheduleRebuild();
}

QCoro::Task<> SettingsScreen::loadSyncTrustData() {
  QPointer<SettingsScreen> self = this;
  syncTrustLoading_ = true;
  scheduleRebuild();
  auto job = [trust = &AppServices::of(this).trustManager()] {
    std::shared_ptr<const DeviceIdentity> identity = trust->getDeviceIdentity();
    const auto count = static_cast<int>(trust->getTrustedDevices().size());
    return std::make_pair(std::move(identity), count);
  };
  try {
    auto [identity, count] = co_await runOnWorker(std::move(job));
    if (!self) co_return;
    self->deviceIdentity_ = std::move(identity);
    self->trustedDeviceCount_ = count;
  } catch (const std::exception& e) {
    log::warn("settings", std::string("loading the sync identity failed: ") + e.what());
    if (!self) co_return;
  }
  self->syncTrustLoading_ = false;
  self->scheduleRebuild();
}

}  // namespace ostrel

#include "moc_settings_screen.cpp"
