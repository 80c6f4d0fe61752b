/*
 * Builds the top of the tree pane, a title row above a search box, and the list of recent searches
 * that drops below the box. TreePaneHeader is told what to show through setLook, and its buttons
 * report through callbacks, so the owner decides what a click changes. RecentSearchesMenu builds
 * its entries anew on each open() and watches the application's mouse presses until close(), which
 * hides it and then calls onClosed_.
 */
#include "app/main_screen/tree_pane_header.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/eliding_label.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kMutedInk = style::kHintInk;
constexpr int kMenuRadius = 10;

// The rounded outline of the search box; thicker and in the accent colour
// while the recent searches are open.
class SearchBoxFrame : public QWidget {
 public:
  using QWidget::QWidget;
  void setHighlighted(bool on) {
    highlighted_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal width = highlighted_ ? 1.5 : 1;
    // The box's outline is the palette's hairline: the light one is lost on a dark page.
    const style::Palette inks = style::Palette::of(this);
    p.setPen(QPen(highlighted_ ? inks.accent : inks.hairline, width));
    p.setBrush(ostrelMainScreenPaneSurface(this));
    // A pen is centred on its path, so the rectangle shrinks by half the pen's width (0.75 when
    // highlighted) to keep the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), style::kControlRadius,
                      style::kControlRadius);
  }

 private:
  bool highlighted_ = false;
};

// A remembered term: the history glyph and the term on one line.
class RecentSearchEntry : public QAbstractButton {
 public:
  explicit RecentSearchEntry(const QString& term) {
    setText(term);
    setObjectName("recent-search-" + term);
    setMinimumHeight(40);
    // Reachable by Tab, while a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(style::font(14));
    // Repaints on entering and leaving, which the underMouse() test in paintEvent relies on.
    setAttribute(Qt::WA_Hover);
  }
  QSize sizeHint() const override { return {200, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (underMouse() || hasFocus()) p.fillRect(rect(), style::withOpacity(style::kAccent, 0.12));
    const QColor ink = style::themedInk(this, ostrelOverflowMenuItemInk());
    p.drawPixmap(14, (height() - 16) / 2, materialGlyphPixmap("history", ink, 16, devicePixelRatioF()));
    p.setPen(ink);
    p.setFont(font());
    // The text starts at 40: a margin of 14, the glyph's 16 and a gap of 10. An entry 200 wide
    // leaves 146 for the term, which is shortened only in the drawing; text() stays whole.
    const QRect textRect = rect().adjusted(14 + 16 + 10, 0, -14, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
  }

 private:
  static QColor ostrelOverflowMenuItemInk() { return QColor::fromRgba(style::kText); }
};

// A widget and not layout spacing, so that setLook can hide a gap together with its neighbour. It
// has no parent until a layout takes it in.
QWidget* fixedGap(int width) {
  auto* gap = new QWidget;
  gap->setFixedSize(width, 1);
  return gap;
}

}  // namespace

SearchBoxGlyphButton::SearchBoxGlyphButton(QSize box, int glyphSize, QWidget* parent)
    : QAbstractButton(parent), box_(box), glyphSize_(glyphSize) {
  setFixedSize(box);
  // A click on the glyph must not pull the keyboard focus out of the search field.
  setFocusPolicy(Qt::NoFocus);
}

void SearchBoxGlyphButton::setGlyph(const QString& glyph, const QColor& color) {
  glyph_ = glyph;
  color_ = color;
  update();
}

void SearchBoxGlyphButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (background_.isValid() && background_.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  // Centres the glyph: 16 in a box of 32 is drawn at 8, 8. Dividing by 2.0 keeps the half pixel
  // when the difference is odd.
  const QPointF at((width() - glyphSize_) / 2.0, (height() - glyphSize_) / 2.0);
  p.drawPixmap(at, materialGlyphPixmap(glyph_, color_, glyphSize_, devicePixelRatioF()));
}

// The parts are created without parents; the layouts installed on box_ and on this widget adopt
// them. Callbacks are tested at the click, so an unset one makes its button do nothing.
TreePaneHeader::TreePaneHeader(Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      callbacks_(std::move(callbacks)),
      menuButton_(new OstrelSoftIconButton(
          "menu",
          [this] {
            if (callbacks_.onOpenDrawer) callbacks_.onOpenDrawer();
          },
          QString(), 24, 19)),
      menuGap_(fixedGap(4)),
      logo_(new QLabel),
      logoGap_(fixedGap(8)),
      title_(new ElidingLabel(QString())),
      box_(new SearchBoxFrame),
      leading_(new SearchBoxGlyphButton({16, 16}, 16)),
      field_(new QLineEdit),
      history_(new SearchBoxGlyphButton({32, 32}, 16)),
      historyGap_(fixedGap(6)),
      emptyTrailing_(fixedGap(14)) {
  setObjectName("treePaneHeader");
  menuButton_->setObjectName("mainScreenMenuButton");
  title_->setObjectName("mainScreenTitle");
  // The program's own title: cut when narrow, with no tooltip; it asks for its whole width.
  title_->setTip(ElidingLabel::Tip::never);
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // On the main screen's background, at the 4.5:1 of a text of its size.
  style::applyText(title_, style::font(23, 400), style::accentInkOn(this, ostrelMainScreenBackground(this), 4.5));

  const QPixmap logo(":/assets/icons/logo.png");
  const qreal ratio = devicePixelRatioF();
  // Scaled in device pixels and then marked with the ratio: at a ratio of 2 the picture fits 60 by
  // 44 pixels and still takes up 30 by 22 on screen.
  QPixmap scaled = logo.scaled(QSize(30, 22) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  logo_->setPixmap(scaled);
  logo_->setFixedSize(30, 22);
  logo_->setAlignment(Qt::AlignCenter);
  logo_->setObjectName("mainScreenLogo");

  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(0);
  titleRow->addWidget(menuButton_);
  titleRow->addWidget(menuGap_);
  titleRow->addWidget(logo_);
  titleRow->addWidget(logoGap_);
  titleRow->addWidget(title_, 1);

  box_->setObjectName("mainSearchBox");
  box_->setFixedHeight(44);
  leading_->setObjectName("mainSearchLeading");
  connect(leading_, &QAbstractButton::clicked, this, [this] {
    // Without text this button is just the search glyph, and a click on it does nothing.
    if (look_.hasText && callbacks_.onClear) callbacks_.onClear();
  });
  field_->setObjectName("mainSearchField");
  field_->setFrame(false);
  field_->setFont(style::font(14, 500));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = field_->palette();
  // Lets the surface painted by SearchBoxFrame show through the field.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, style::themedInk(field_, QColor::fromRgba(style::kTitleInk)));
  palette.setColor(QPalette::PlaceholderText, style::themedInk(field_, QColor::fromRgba(kMutedInk)));
  field_->setPalette(palette);
  history_->setObjectName("recentSearchesButton");
  history_->setCursor(Qt::PointingHandCursor);
  connect(history_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.onToggleRecentSearches) callbacks_.onToggleRecentSearches();
  });

  auto* boxRow = new QHBoxLayout(box_);
  boxRow->setContentsMargins(14, 0, 0, 0);
  boxRow->setSpacing(0);
  boxRow->addWidget(leading_);
  boxRow->addWidget(fixedGap(6));
  boxRow->addWidget(field_, 1);
  boxRow->addWidget(history_);
  boxRow->addWidget(historyGap_);
  boxRow->addWidget(emptyTrailing_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 12, 10, 12);
  column->setSpacing(0);
  column->addLayout(titleRow);
  column->addSpacing(16);
  column->addWidget(box_);

  // Applies the initial look, so that the parts it leaves out are hidden from the start. The
  // argument is look_ itself, which setLook merely assigns to itself.
  setLook(look_);
  retranslate();
}

// Takes the whole state each time, so a caller must fill in every part of Look and not just what
// changed. look_ is stored first because retranslate and the clear button read it.
void TreePaneHeader::setLook(const Look& look) {
  look_ = look;
  menuButton_->setVisible(look.showMenuButton);
  menuGap_->setVisible(look.showMenuButton);
  logo_->setVisible(look.showMenuButton);
  logoGap_->setVisible(look.showMenuButton);
  // The cast holds because the constructor makes box_ a SearchBoxFrame.
  static_cast<SearchBoxFrame*>(box_)->setHighlighted(look.menuOpen);
  const QColor muted = style::themedInk(this, QColor::fromRgba(kMutedInk));
  leading_->setGlyph(look.hasText ? "close" : "search", muted);
  leading_->setCursor(look.hasText ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // The box has one of two endings: the history button with its gap, 32 + 6 = 38 wide, or an empty
  // 14 that keeps the text off the edge.
  history_->setVisible(look.hasHistory);
  historyGap_->setVisible(look.hasHistory);
  emptyTrailing_->setVisible(!look.hasHistory);
  history_->setGlyph("history", look.menuOpen ? QColor::fromRgba(style::kAccent) : muted);
  history_->setBackground(look.menuOpen ? QColor::fromRgba(style::kAccentTint) : QColor(Qt::transparent));
  // The leading button's tooltip depends on hasText, so the texts are set again with the look.
  retranslate();
}

void TreePaneHeader::retranslate() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  menuButton_->setToolTip(texts.openNavigationMenu());
  title_->setFullText(texts.mainScreenTitle());
  field_->setPlaceholderText(texts.searchHint());
  leading_->setToolTip(look_.hasText ? texts.clearSearchTooltip() : QString());
  history_->setToolTip(texts.recentSearches());
}

RecentSearchesMenu::RecentSearchesMenu(std::function<void(const QString&)> onChosen, std::function<void()> onClosed,
                                       QWidget* parent)
    : QWidget(parent), onChosen_(std::move(onChosen)), onClosed_(std::move(onClosed)) {
  setObjectName("recentSearchesMenu");
  // An explicit hide keeps the menu from appearing along with its parent.
  hide();
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor::fromRgba(style::alpha(style::kShadow, 56)));  // 22 %
  setGraphicsEffect(shadow);
}

// Covers a menu destroyed while open; removing a filter that is not installed does nothing.
// onClosed_ is not called on this path.
RecentSearchesMenu::~RecentSearchesMenu() { qApp->removeEventFilter(this); }

// Needs a parent that is also an ancestor of the anchor, since mapTo works only upwards. The
// entries are rebuilt first because the height comes from the new panel's size hint.
void RecentSearchesMenu::open(QWidget* anchor, QWidget* keepOpenOn, const std::vector<std::string>& terms) {
  keepOpenOn_ = keepOpenOn;
  rebuild(terms);
  QWidget* host = parentWidget();
  const QPoint corner = anchor->mapTo(host, QPoint(0, anchor->height() + kOffset));
  const int width = anchor->width() > 0 ? anchor->width() : 320;
  const int wanted = panel_->sizeHint().height();
  const int room = std::max(0, host->height() - corner.y() - 8);
  // The height is the least of the content, kMaxHeight and the room below, with the room counted
  // as at least 120. In a host 600 high with the corner at 500 the room is 92, so 120 is used;
  // what does not fit scrolls.
  setGeometry(corner.x(), corner.y(), width, std::min({wanted, kMaxHeight, std::max(room, 120)}));
  show();
  raise();
  // Watches the whole application, as a press outside the menu goes to some other widget.
  // Installing the same filter again does not double it.
  qApp->installEventFilter(this);
}

void RecentSearchesMenu::close() {
  // Makes a repeated close harmless: onClosed_ runs once for an open menu, after it is hidden.
  if (!isVisible()) return;
  qApp->removeEventFilter(this);
  hide();
  if (onClosed_) onClosed_();
}

void RecentSearchesMenu::rebuild(const std::vector<std::string>& terms) {
  // Deleting the scroll area takes the old panel and its entries with it. The old layout must go
  // too, since a widget that still has one does not accept another.
  delete findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  delete layout();
  auto* outer = new QVBoxLayout(this);
  // Leaves one pixel free for the outline drawn in paintEvent.
  outer->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  useThinScrollBars(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Unfilled, so the rounded surface painted by the menu shows behind the entries.
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  panel_ = new QWidget;
  panel_->setAutoFillBackground(false);
  entries_ = new QVBoxLayout(panel_);
  entries_->setContentsMargins(0, 8, 0, 6);
  entries_->setSpacing(0);
  auto* heading = new QLabel(appTextsOrEnglish(this).recentSearches());
  heading->setObjectName("recentSearchesHeading");
  style::applyText(heading, style::font(12, 600), QColor::fromRgba(kMutedInk));
  heading->setContentsMargins(14, 0, 14, 6);
  entries_->addWidget(heading);
  for (const std::string& term : terms) {
    const QString text = QString::fromStdString(term);
    auto* entry = new RecentSearchEntry(text);
    // The term is captured by value, as the click comes long after terms has gone out of reach.
    // The menu closes before onChosen_ runs, so the search is applied with the list already
    // hidden.
    connect(entry, &QAbstractButton::clicked, this, [this, text] {
      close();
      if (onChosen_) onChosen_(text);
    });
    entries_->addWidget(entry);
  }
  scroll->setWidget(panel_);
  panel_->setAutoFillBackground(false);  // setWidget turned it on
  panel_->adjustSize();
}

// Closes on a press outside both the menu and keepOpenOn_. Without that exception a press on the
// history button would close the menu, and the click that follows would toggle it open again. The
// press is passed on, so it still does its usual work where it lands.
bool RecentSearchesMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    // The watched object can be any in the application, so the point is compared in global
    // coordinates.
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const auto inside = [&](const QWidget* widget) {
      return widget != nullptr && widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(global));
    };
    if (!inside(this) && !inside(keepOpenOn_)) close();
  }
  return QWidget::eventFilter(watched, event);
}

void RecentSearchesMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(style::Palette::of(this).hairline, 1));
  p.setBrush(ostrelMainScreenPaneSurface(this));
  // Inset by half of the one-pixel pen, so the outline is not cut off at the widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMenuRadius, kMenuRadius);
}

}  // namespace ostrel

#include "moc_tree_pane_header.cpp"
