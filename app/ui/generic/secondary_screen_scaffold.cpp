/*
 * Lays out the header, breadcrumb, body and footer of a secondary screen and keeps the leading
 * button, the header shadow and the Esc key in step with what surrounds it. updateLeading chooses
 * the button again on show, resize and language change. watchScrollables collects the body's outer
 * scroll areas, including ones added later, and their scroll positions switch the shadow. Esc goes
 * through onKey, which claims the key only if the screen may act and has an action, then runs that
 * action once the key has been dispatched.
 */
#include "app/ui/generic/secondary_screen_scaffold.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/generic/screen_nav_breadcrumb_bar.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/scroll_wheel_guard.h"

namespace ostrel {
namespace {

constexpr int kSidePanelMinWidth = 904;
constexpr QRgb kHeaderIconInk = style::kLink;
constexpr int kHeaderHeight = 56;
constexpr int kHeaderShadowHeight = 4;

// The header's shadow at elevation 2, falling on what lies below it.
class HeaderShadow : public QWidget {
 public:
  HeaderShadow() {
    setObjectName("secondaryScreenHeaderShadow");
    // The shadow lies over the top of the body, so clicks there must reach the content beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeaderShadowHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, QColor::fromRgba(style::alpha(style::kShadow, 46)));
    fade.setColorAt(0.4, QColor::fromRgba(style::alpha(style::kShadow, 16)));
    fade.setColorAt(1, QColor::fromRgba(style::alpha(style::kShadow, 0)));
    p.fillRect(rect(), fade);
  }
};

// The scroll areas of `body` that are not inside another one of it: only
// they scroll the page under the header.
QList<QAbstractScrollArea*> outerScrollables(QWidget* body) {
  QList<QAbstractScrollArea*> found;
  // A body that scrolls itself is the only area that counts; all others are nested in it.
  if (auto* own = qobject_cast<QAbstractScrollArea*>(body)) return {own};
  for (auto* area : body->findChildren<QAbstractScrollArea*>()) {
    bool nested = false;
    for (QWidget* w = area->parentWidget(); w != nullptr && w != body; w = w->parentWidget())
      if (qobject_cast<QAbstractScrollArea*>(w)) nested = true;
    if (!nested) found << area;
  }
  return found;
}

QToolButton* headerButton(const QString& glyph, const QString& name) {
  return withRoundHoverTint(glyphToolButton(name, glyph, QColor::fromRgba(kHeaderIconInk), 24, 40),
                            QColor::fromRgba(style::alpha(kHeaderIconInk, 20)));
}

// Hidden, or under a widget that lets clicks through.
bool blockedForPointer(const QWidget* widget, const QWidget* root) {
  // Hiding a parent does not make its children report isHidden, so each ancestor below root has to
  // be asked. Root itself is not checked.
  for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents) || w->isHidden()) return true;
  }
  return false;
}

}  // namespace

bool appShellUsesSidePanelOf(const QWidget* context) {
  const OverlayHost* host = OverlayHost::of(context);
  // Prefers the overlay host's window and falls back to the context's own. With neither the answer
  // is false, so the caller assumes a drawer. A window 904 px wide counts as wide enough, one of
  // 903 px does not.
  const QWidget* window = host ? host->window() : (context ? context->window() : nullptr);
  return window != nullptr && window->width() >= kSidePanelMinWidth;
}

QString secondaryScreenBackTooltip(const AppLocalizations* texts) {
  return texts != nullptr ? texts->secondaryScreenBackTooltip()
                          : AppLocalizations::lookup("en").secondaryScreenBackTooltip();
}

AppLogoScreenTitle::AppLogoScreenTitle(QString title, int maxLines, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), maxLines_(std::max(1, maxLines)) {
  setObjectName("appLogoScreenTitle");
  setFont(style::font(18, 600, -0.2));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void AppLogoScreenTitle::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  updateGeometry();
  update();
}

QSize AppLogoScreenTitle::sizeHint() const {
  const QFontMetrics m(font());
  // The height is always that of maxLines_ lines, even for a short title, so a new title can
  // change only the width hint, which stops at 600 px.
  return {std::min(m.horizontalAdvance(title_), 600), m.lineSpacing() * maxLines_};
}

void AppLogoScreenTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(OstrelDialogStyle::titleColor(this));
  const QFontMetrics m(font());
  QTextLayout layout(title_, font());
  layout.beginLayout();
  QStringList lines;
  int consumed = 0;
  // QTextLayout breaks the lines before the last allowed one; the last takes all the remaining
  // text and elides it. With two lines and a first line covering characters 0 to 17, consumed
  // becomes 18 and the second line starts there. With one line consumed stays 0 and the whole
  // title is elided.
  while (lines.size() < maxLines_) {
    QTextLine line = layout.createLine();
    // The text is used up, so a short title yields fewer lines than allowed.
    if (!line.isValid()) break;
    line.setLineWidth(width());
    if (lines.size() + 1 == maxLines_) {
      lines << m.elidedText(title_.mid(consumed), Qt::ElideRight, width());
    } else {
      lines << title_.mid(line.textStart(), line.textLength()).trimmed();
      consumed = line.textStart() + line.textLength();
    }
  }
  layout.endLayout();
  // Centres the lines actually made: two lines of 22 px in a height of 56 start at (56 - 44) / 2 =
  // 6.
  const int top = (height() - m.lineSpacing() * static_cast<int>(lines.size())) / 2;
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QRect(0, top + i * m.lineSpacing(), width(), m.lineSpacing()), Qt::AlignCenter, lines[i]);
}

SecondaryScreenScaffold::SecondaryScreenScaffold(Params params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName("secondaryScreenScaffold");
  setBackground(this, params_.backgroundColor.value_or(ostrelScaffoldBackground(this)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget();
  header_ = header;
  header->setObjectName("secondaryScreenHeader");
  header->setFixedHeight(kHeaderHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 0, 8, 0);
  auto* leading = new QWidget();
  leading->setFixedWidth(48);
  auto* leadingRow = new QHBoxLayout(leading);
  leadingRow->setContentsMargins(0, 0, 0, 0);
  menuButton_ = headerButton("menu", "secondaryScreenMenu");
  backButton_ = headerButton("arrow_back_ios_new", "secondary_screen_back");
  leadingRow->addWidget(menuButton_);
  leadingRow->addWidget(backButton_);
  headerRow->addWidget(leading);
  if (params_.title) headerRow->addWidget(params_.title, 1);
  auto* balance = new QWidget();  // keeps the title centred on the window
  balance->setFixedWidth(48);
  headerRow->addWidget(balance);
  column->addWidget(header);
  connect(menuButton_, &QToolButton::clicked, this, [this] {
    if (params_.onMenu) params_.onMenu();
  });
  connect(backButton_, &QToolButton::clicked, this, [this] {
    if (params_.onBack) params_.onBack();
  });

  if (params_.navTrail && params_.navTrail->showsBreadcrumb()) {
    auto* crumbs = new ScreenNavBreadcrumbBar(*params_.navTrail);
    crumbs->setMaximumWidth(600);
    auto* crumbRow = new QHBoxLayout();
    crumbRow->addStretch(1);
    // The large stretch lets the breadcrumb grow to its 600 px before the sides share what is
    // left.
    crumbRow->addWidget(crumbs, 1000);
    crumbRow->addStretch(1);
    column->addLayout(crumbRow);
  }
  if (params_.body) column->addWidget(params_.body, 1);
  QWidget* footer = params_.footer;
  // A footer given by the caller wins, and footerButtons is then not used.
  if (!footer && !params_.footerButtons.isEmpty()) footer = new SecondaryScreenPinnedFooter(params_.footerButtons);
  if (footer) column->addWidget(footer);

  // Kept out of the column layout, so it overlaps the body instead of pushing it down. It must
  // exist before watchScrollables runs, since that ends by placing it.
  headerShadow_ = new HeaderShadow();
  headerShadow_->setParent(this);
  headerShadow_->hide();
  if (params_.body) params_.body->installEventFilter(this);
  watchScrollables();

  KeyHub::addHandlerWhenPlaced(this, [this](QKeyEvent* event) { return onKey(event); });
  updateLeading();
}

bool SecondaryScreenScaffold::headerScrolledUnder() const {
  // Areas destroyed since they were recorded have become null and are skipped. The value is
  // compared with the bar's own minimum, which need not be zero.
  for (const auto& area : scrollables_)
    if (area && area->verticalScrollBar()->value() > area->verticalScrollBar()->minimum()) return true;
  return false;
}

void SecondaryScreenScaffold::watchScrollables() {
  if (!params_.body) return;
  for (QAbstractScrollArea* area : outerScrollables(params_.body)) {
    // This runs on every show and whenever the body changes, so a known area must not be connected
    // a second time.
    if (scrollables_.contains(area)) continue;
    scrollables_ << area;
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &SecondaryScreenScaffold::updateHeaderShadow);
  }
  updateHeaderShadow();
}

void SecondaryScreenScaffold::updateHeaderShadow() {
  // QRect::bottom is the last row inside the rectangle: a header at 0 with height 56 gives 55, so
  // the shadow starts at 56.
  headerShadow_->setGeometry(0, header_->geometry().bottom() + 1, width(), kHeaderShadowHeight);
  headerShadow_->setVisible(headerScrolledUnder());
  // Widgets added to the scaffold later would otherwise lie above the shadow.
  headerShadow_->raise();
}

// ChildAdded can arrive while the child is still being constructed, when a cast to its real class
// would fail, so the scan waits for the next pass of the event loop. The event itself is passed on
// unfiltered.
bool SecondaryScreenScaffold::eventFilter(QObject* watched, QEvent* event) {
  // Screens often fill their body after the scaffold is built.
  if (watched == params_.body && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded))
    QTimer::singleShot(0, this, [self = QPointer<SecondaryScreenScaffold>(this)] {
      if (self) self->watchScrollables();
    });
  return QWidget::eventFilter(watched, event);
}

QToolButton* SecondaryScreenScaffold::leadingButton() const {
  // isHidden reflects what updateLeading chose even while the screen itself is not yet visible,
  // where isVisible would be false for both buttons.
  if (!menuButton_->isHidden()) return menuButton_;
  if (!backButton_->isHidden()) return backButton_;
  return nullptr;
}

void SecondaryScreenScaffold::updateLeading() {
  // A screen with onMenu never shows the back button, even where the side panel makes the menu
  // button needless; it then has no leading button at all.
  const bool menu = params_.onMenu && !appShellUsesSidePanelOf(this);
  const bool back = !params_.onMenu && params_.onBack;
  menuButton_->setVisible(menu);
  backButton_->setVisible(back);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  menuButton_->setToolTip(texts.openNavigationMenu());
  backButton_->setToolTip(secondaryScreenBackTooltip(AppLocalizations::of(this)));
}

void SecondaryScreenScaffold::resizeEvent(QResizeEvent* event) {
  updateLeading();
  QWidget::resizeEvent(event);
  updateHeaderShadow();
}

void SecondaryScreenScaffold::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) updateLeading();
}

void SecondaryScreenScaffold::showEvent(QShowEvent* event) {
  updateLeading();
  watchScrollables();
  // The window can cross the side panel's width while this screen keeps its size, so the host's
  // signal is needed besides resizeEvent. The unique connection keeps repeated shows from adding
  // more.
  if (auto* host = OverlayHost::of(this))
    connect(host, &OverlayHost::windowResized, this, &SecondaryScreenScaffold::updateLeading, Qt::UniqueConnection);
  QWidget::showEvent(event);
}

bool SecondaryScreenScaffold::mayHandleEscape() const {
  // Only the top-most screen, never one inside a dialog, and none while a
  // dialog is open above it: the dialog's own dismissal applies.
  if (ModalLayer::of(this) != nullptr) return false;
  Navigator* navigator = Navigator::of(this);
  // page stays null for a screen outside a navigator. The top-page check and the lock check at the
  // end are then both skipped, so an overlay entry shown above the lock screen can still answer
  // Esc.
  QWidget* page = navigator ? navigator->pageOf(this) : nullptr;
  if (page != nullptr && !navigator->isTopPage(page)) return false;
  // Placed as an overlay entry (above a dialog or the lock screen) the screen
  // is the top-most one of its own layer, as a page is of its navigator.
  if (auto* host = OverlayHost::of(this)) {
    // A screen the host cannot assign to a layer is treated as part of the pages, where the
    // navigator check has already decided which one is on top.
    const OverlayLayer layer = host->layerOf(this).value_or(OverlayLayer::Pages);
    if (layer != OverlayLayer::Pages) {
      const QWidget* top = host->topEntry(layer);
      if (top == nullptr || (top != this && !top->isAncestorOf(this))) return false;
    }
    if (host->coveredAbove(layer)) return false;
  }
  // While the application is locked the lock screen has the keyboard.
  if (AppServices* services = AppServices::find(this);
      page != nullptr && services != nullptr && services->appLock().isLocked().value())
    return false;
  return true;
}

// Picks the first dismissing footer button that a user could click now, so a disabled or hidden
// Cancel is passed over in favour of onBack. The result is empty if there is no onBack either, and
// onKey then leaves the key to others.
std::function<void()> SecondaryScreenScaffold::escapeAction() const {
  if (auto* footer = findChild<QWidget*>("secondaryScreenFooter")) {
    for (auto* button : footer->findChildren<QAbstractButton*>()) {
      if (!footerButtonDismisses(button) || !button->isEnabled() || blockedForPointer(button, footer)) continue;
      // The button may be deleted before the action runs, hence the guarded pointer.
      return [target = QPointer<QAbstractButton>(button)] {
        if (target) target->click();
      };
    }
  }
  return params_.onBack;
}

bool SecondaryScreenScaffold::onKey(QKeyEvent* event) {
  if (!KeyHub::isPlainEscape(event) || !mayHandleEscape()) return false;
  if (!escapeAction()) return false;
  // Run after the key has been dispatched; the screen may be gone or covered
  // by then.
  QTimer::singleShot(0, this, [this] {
    // Both the permission and the action are worked out again, because a dialog may have opened or
    // the button been disabled since the key press. With the scaffold as its context, the timer
    // does not fire once the scaffold is destroyed.
    if (!mayHandleEscape()) return;
    if (auto action = escapeAction()) action();
  });
  return true;
}

// Only one of the two callbacks is set: an embedded section gets onMenu and its onBack argument is
// dropped, so Esc does not go back from it. The scaffold is returned without a parent, and the
// caller has to place it.
SecondaryScreenScaffold* SecondaryScreenScaffold::forSectionOrPage(QWidget* screen, QWidget* title, QWidget* body,
                                                                   bool embedded, std::function<void()> onBack) {
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  guardWheelInside(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of the body.
  scroll->setWidget(body);
  setBackground(body, ostrelScaffoldBackground(screen));

  Params params;
  params.title = title;
  params.body = scroll;
  if (embedded) {
    // The callback may be run after the screen is destroyed; the guard is then null and nothing
    // happens.
    params.onMenu = [guard = QPointer<QWidget>(screen)] {
      if (AppServices* services = guard ? AppServices::find(guard) : nullptr) services->shellController().openDrawer();
    };
  } else {
    params.onBack = std::move(onBack);
  }
  return new SecondaryScreenScaffold(params);
}

}  // namespace ostrel

#include "moc_secondary_screen_scaffold.cpp"
