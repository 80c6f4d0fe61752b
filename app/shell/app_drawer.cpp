/*
 * Lists the shell's sections and global actions, as a sliding drawer or a fixed side panel, and
 * passes the clicks on. rebuild() discards the whole content and makes it anew from the
 * controller's state and the current texts; it runs when the controller changes, when the texts
 * become another object and when a resize flips the compact form. Actions that open a screen look
 * up its context first, then close the drawer, then open the screen. services_ doubles as the sign
 * that the controller still exists, so it is tested before controller_ is used after construction.
 */
#include "app/shell/app_drawer.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/controllers/app_shell_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/sharing/share_flows.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/passphrase/passphrase_derivation_screen.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

constexpr QRgb kDrawerInk = style::kText;
constexpr QRgb kDisabledInk = style::kHintInk;
// Below this the side panel keeps its icon column while it widens.
constexpr int kCompactBelow = 303;

// One entry: an icon and its label in a row (full layout), or the icon alone
// in a 40 px box with the label as tooltip (compact layout). A label longer
// than its row wraps to a second line: the entry grows rather than cut it.
// The chosen entry's ink: the accent, or the title ink where a desktop's
// surface under the accent's tint leaves the dark accent too faint for its
// label (qt6ct's "darker": 2.7:1).
QColor chosenInk(const QWidget* entry) {
  const style::Palette inks = style::Palette::of(entry);
  return style::accentInkOn(entry, style::shownOver(inks.accentTint, inks.surface), 4.5);
}

// paintEvent() draws the background and the icon, while the label of the full layout is a child
// widget that paints itself. The button's own text is never painted. Selection and layout are
// fixed at construction; a change of either comes with new entries from AppDrawer::rebuild().
class DrawerEntry : public QAbstractButton {
  static constexpr int kFullIcon = 18;
  static constexpr int kCompactIcon = 20;

 public:
  DrawerEntry(QString icon, QString label, bool selected, bool compact, int leftPadding)
      : icon_(std::move(icon)), selected_(selected), compact_(compact), leftPadding_(leftPadding) {
    setText(label);
    setToolTip(label);
    setCursor(Qt::PointingHandCursor);
    setFont(style::font(13, selected ? 600 : 500));
    setAttribute(Qt::WA_Hover);  // repainted as the pointer enters and leaves
    // The icon column has no child label, so the layout work below is for the full form alone.
    if (compact_) {
      setFixedHeight(40);
      return;
    }
    setMinimumHeight(40);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height follows from the width the entry is given: a label that wraps makes the entry
    // taller, with 40 px as the least.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* row = new QHBoxLayout(this);
    // Leaves room for the icon that paintEvent() draws at leftPadding_: with a padding of 12 the
    // label starts at 12 + 18 + 16 = 46, with 24 at 58. Change the two places together.
    row->setContentsMargins(leftPadding_ + kFullIcon + 16, 4, 8, 4);
    auto* text = new QLabel(label);
    text->setObjectName("drawerEntryLabel");
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    // Otherwise the label, which covers most of the entry, would take part in mouse handling
    // instead of leaving clicks to the button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button's text colour.
    text->setForegroundRole(QPalette::WindowText);
    style::applyText(text, font(), selected_ ? chosenInk(this) : style::themedInk(this, QColor::fromRgba(kDrawerInk)));
    // Greyed with its entry while no vault is open.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, style::themedInk(this, QColor::fromRgba(kDisabledInk)));
    text->setPalette(palette);
    row->addWidget(text);
  }
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const style::Palette inks = style::Palette::of(this);
    // Disabled comes first, so a disabled entry is muted even if it was built as selected.
    const QColor ink = !isEnabled() ? inks.muted : selected_ ? chosenInk(this) : inks.text;
    if (selected_ || (underMouse() && isEnabled())) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 8, 8);
      p.fillPath(shape, selected_ ? inks.accentTint : inks.hover);
    }
    const int iconSize = compact_ ? kCompactIcon : kFullIcon;
    // Rendered for the screen's pixel ratio, while the position below is in logical pixels. In the
    // compact form the icon is centred: in 47 px, a 20 px icon starts at x = 13.
    const QPixmap glyph = materialGlyphPixmap(icon_, ink, iconSize, devicePixelRatioF());
    const int x = compact_ ? (width() - iconSize) / 2 : leftPadding_;
    p.drawPixmap(x, (height() - iconSize) / 2, glyph);
  }

 private:
  QString icon_;
  bool selected_;
  bool compact_;
  int leftPadding_;
};

QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  setBackground(line, style::Palette::of(line).hairline);
  return line;
}

}  // namespace

// Makes the empty frame; the entries come with the first rebuild(). The controller is kept as a
// plain reference, so its lifetime is judged by the weak services_ pointer.
AppDrawer::AppDrawer(AppServices& services, bool inSidePanel, std::function<void()> closeDrawer, QWidget* parent)
    : QWidget(parent),
      services_(&services),
      controller_(services.shellController()),
      inSidePanel_(inSidePanel),
      closeDrawer_(std::move(closeDrawer)),
      layout_(new QVBoxLayout(this)) {
  setObjectName(inSidePanel ? "appSidePanel" : "appDrawer");
  setAutoFillBackground(true);
  setBackground(this, style::Palette::of(this).surface);
  // The one pixel on the right keeps the content off the hairline that paintEvent() draws along
  // the side panel's edge.
  layout_->setContentsMargins(0, 0, inSidePanel ? 1 : 0, 0);
  layout_->setSpacing(0);
  connect(&controller_, &AppShellController::changed, this, &AppDrawer::rebuild);
  // Built before it joins the window (the shell makes it first), it speaks
  // the window's language from the moment it is shown, not from its first
  // rebuild; a change of language rebuilds it too.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // Compares addresses: content already built with this very texts object is not built a second
    // time.
    if (&texts != builtWith_) rebuild();
  });
}

bool AppDrawer::wantsCompact() const {
  if (!services_) return compact_;  // at exit: the controller is gone
  // The drawer form is never compact. Minimizing switches to icons at once, while the panel is
  // still wide; on expanding, the icons stay through 302 px and the full rows appear from 303.
  return inSidePanel_ && (controller_.sidePanelMinimized() || width() < kCompactBelow);
}

void AppDrawer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The shell animates the panel's width, so this runs for many widths in a row. Comparing first
  // limits the rebuilding to the step where the form really flips.
  if (wantsCompact() != compact_) rebuild();
}

void AppDrawer::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!inSidePanel_) return;
  QPainter p(this);
  p.fillRect(QRect(width() - 1, 0, 1, height()), style::Palette::of(this).hairline);
}

void AppDrawer::rebuild() {
  if (!services_) return;
  // Must be settled before anything is created: header(), entry() and panelToggle() all read
  // compact_.
  compact_ = wantsCompact();
  if (content_) {
    // Out of the tree at once (a click in it may still be running).
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  builtWith_ = &texts;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header());

  auto* list = new QWidget;
  auto* entries = new QVBoxLayout(list);
  entries->setContentsMargins(compact_ ? 12 : 12, 8, compact_ ? 12 : 12, 8);
  entries->setSpacing(2);
  const AppSection section = controller_.section();
  entries->addWidget(entry("drawerVaults", "folder_open", texts.drawerVaults(), section == AppSection::vaults,
                           [this] { select(static_cast<int>(AppSection::vaults)); }));
  const bool itemsEnabled = controller_.itemsEnabled();
  // Without the second condition, a disabled entry could be built with the bold look of a chosen
  // one.
  QWidget* items = entry("drawerItems", "list", texts.drawerItems(), itemsEnabled && section == AppSection::items,
                         [this] { select(static_cast<int>(AppSection::items)); });
  items->setEnabled(itemsEnabled);
  entries->addWidget(items);
  // The icon column drops this heading, and the two sync entries below switch to their compact
  // texts, which then show as tooltips.
  if (!compact_) {
    auto* heading = new QLabel(texts.drawerSyncHeading());
    heading->setObjectName("drawerSyncHeading");
    heading->setFont(style::font(12, 600));
    heading->setStyleSheet(
        QStringLiteral("color: %1; padding: 8px 0 2px 12px;").arg(style::qss(style::Palette::of(this).muted)));
    entries->addWidget(heading);
  }
  // The padding of 24 instead of 12 indents the sync entries under their heading. It has no effect
  // in the compact form, where the icon is centred.
  entries->addWidget(entry(
      "drawerSyncWifi", "wifi", compact_ ? texts.drawerSyncWifiCompact() : texts.drawerSyncWifi(),
      section == AppSection::syncWifi, [this] { select(static_cast<int>(AppSection::syncWifi)); }, 24));
  QWidget* internet = entry(
      "drawerSyncInternet", "public", compact_ ? texts.drawerSyncInternetCompact() : texts.drawerSyncInternet(),
      section == AppSection::syncInternet, [this] { select(static_cast<int>(AppSection::syncInternet)); }, 24);
  entries->addWidget(internet);
  entries->addWidget(entry("drawerBackups", "backup", texts.drawerBackups(), section == AppSection::backups,
                           [this] { select(static_cast<int>(AppSection::backups)); }));
  entries->addWidget(entry("drawerSettings", "settings", texts.drawerSettings(), section == AppSection::settings,
                           [this] { select(static_cast<int>(AppSection::settings)); }));
  entries->addSpacing(6);
  entries->addWidget(divider());
  entries->addSpacing(6);
  // Closing hides the drawer and leaves its deletion to the event loop, so this object and
  // services_ can still be used on the following line.
  entries->addWidget(entry("drawerLockApp", "lock_outline", texts.drawerLockApp(), false, [this] {
    if (closeDrawer_) closeDrawer_();
    if (services_) services_->appLock().lock();
  }));
  entries->addWidget(entry("drawerScanQrCode", "qr_code_scanner", texts.scanQrCode(), false, [this] {
    // Held weakly: if the page goes away while the drawer closes, no screen is opened. The two
    // entries below follow the same pattern.
    QPointer<QWidget> context = navigatorContext();
    if (closeDrawer_) closeDrawer_();
    if (context) showQrScanScreen(context, {});
  }));
  entries->addWidget(entry("drawerPasswordFromPhrase", "password", texts.drawerPasswordFromPhrase(), false, [this] {
    QPointer<QWidget> context = navigatorContext();
    if (closeDrawer_) closeDrawer_();
    if (context) showPassphraseDerivation(context);
  }));
  entries->addWidget(entry("drawerShareSecurely", "share", texts.drawerShareSecurely(), false, [this] {
    QPointer<QWidget> context = navigatorContext();
    if (closeDrawer_) closeDrawer_();
    if (context) showSecuredTextShareFlow(context);
  }));
  // Takes up the spare height, so a short list stays at the top.
  entries->addStretch(1);
  auto* scroll = new QScrollArea;
  useThinScrollBars(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // With a resizable widget and no horizontal bar, the list is fitted to the width available and
  // long labels wrap instead of running sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which turns the automatic background on for the widget it receives.
  // Switched off here, it lets the drawer's own surface show through.
  list->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  // Outside the scroll area, so the toggle stays at the bottom however far the list is scrolled.
  if (inSidePanel_) {
    column->addWidget(divider());
    column->addWidget(panelToggle());
  }
  layout_->addWidget(content_);
}

QWidget* AppDrawer::navigatorContext() {
  // The navigator's page, taken before the drawer (and its context) goes.
  OverlayHost* host = OverlayHost::of(this);
  Navigator* navigator = host ? host->navigator() : nullptr;
  // Falls back from the top page to the host's window when there is no navigator, and to null when
  // there is no host; the callers then open nothing.
  return navigator ? navigator->topPage() : host ? host->window() : nullptr;
}

QWidget* AppDrawer::header() {
  auto* band = new QWidget;
  band->setObjectName("drawerHeader");
  auto* row = new QHBoxLayout(band);
  const QPixmap logo(":/assets/icons/logo.png");
  auto* image = new QLabel;
  const int side = compact_ ? 32 : 48;
  const qreal ratio = devicePixelRatioF();
  // Scaled in device pixels and then marked with the ratio: a side of 48 at ratio 1.5 makes a 72
  // px image that still takes up 48 logical pixels and stays sharp.
  QPixmap scaled = logo.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  image->setPixmap(scaled);
  image->setFixedSize(side, side);
  if (compact_) {
    row->setContentsMargins(0, 20, 0, 12);
    row->addWidget(image, 0, Qt::AlignHCenter);
    return band;
  }
  row->setContentsMargins(20, 24, 16, 16);
  row->setSpacing(12);
  auto* name = new QLabel(appTextsOrEnglish(this).title());
  name->setObjectName("drawerProductName");
  style::applyText(name, style::font(20, 600), style::Palette::of(this).accent);
  row->addWidget(image);
  row->addWidget(name, 1);
  return band;
}

// The click is connected with the drawer as its context, so the action, which usually captures the
// drawer, cannot run once the drawer is destroyed.
QWidget* AppDrawer::entry(const QString& name, const QString& icon, const QString& label, bool selected,
                          std::function<void()> action, int leftPadding) {
  auto* button = new DrawerEntry(icon, label, selected, compact_, leftPadding);
  button->setObjectName(name);
  // In the full form the label can be read in the row itself, so the tooltip is left to the icon
  // column.
  if (!compact_) button->setToolTip(QString());
  connect(button, &QAbstractButton::clicked, this, std::move(action));
  return button;
}

QWidget* AppDrawer::panelToggle() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Follows the form now shown, not the one being moved to: while the panel widens, the toggle
  // still offers to expand until the full rows appear.
  const QString label = compact_ ? texts.expandMenu() : texts.minimizeMenu();
  auto* toggle = new DrawerEntry(compact_ ? "keyboard_double_arrow_right" : "keyboard_double_arrow_left", label, false,
                                 compact_, 12);
  toggle->setObjectName("sidePanelToggle");
  // Replaces the height set by DrawerEntry's constructor, in both forms.
  toggle->setFixedHeight(48);
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 0, 12, 0);
  row->addWidget(toggle);
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    if (services_) controller_.toggleSidePanel();
  });
  return box;
}

// Closes the drawer before the section changes, so the shell has already recorded it as closed
// when the controller is told to show the new section. services_ is tested first because
// controller_ must not be touched at exit.
void AppDrawer::select(int section) {
  if (!services_) return;
  if (closeDrawer_) closeDrawer_();
  controller_.show(static_cast<AppSection>(section));
}

}  // namespace ostrel

#include "moc_app_drawer.cpp"
