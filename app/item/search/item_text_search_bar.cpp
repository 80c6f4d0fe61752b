/*
 * Draws a find bar and keeps its query field and a search controller in step in both directions.
 * Typing goes to the controller through setQuery, and the controller's changed signal comes back
 * through syncText and refresh, which bring the field, counter and buttons in line with it. The
 * step buttons and the Return key only ask the controller to move, so the new position arrives by
 * that same signal. Without a controller the field still takes text, but nothing is searched.
 */
#include "app/item/search/item_text_search_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include "app/item/search/item_text_search_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

namespace {

constexpr int kSearchBarHeight = 44;

// Refusing focus keeps the cursor in the query field when one of these buttons is clicked.
QToolButton* glyphButton(const QString& objectName) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setIconSize({20, 20});
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedSize(28, 28);
  return button;
}

void paintGlyphButton(QToolButton* button, const QString& glyph, const style::Palette& colors) {
  button->setIcon(materialGlyphIcon(glyph, colors.muted, 20));
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 4px; }"
                                       "QToolButton:hover { background: %1; }")
                            .arg(style::qss(colors.hover)));
}

}  // namespace

ItemTextSearchBar::ItemTextSearchBar(ItemTextSearchController* controller, QWidget* parent)
    : QWidget(parent),
      leading_(new QToolButton),
      field_(new QLineEdit),
      counter_(new QLabel),
      prev_(glyphButton(QStringLiteral("itemViewSearchPrev"))),
      next_(glyphButton(QStringLiteral("itemViewSearchNext"))) {
  setObjectName(QStringLiteral("itemTextSearchBar"));
  setFixedHeight(kSearchBarHeight);
  setAttribute(Qt::WA_StyledBackground, false);

  leading_->setObjectName(QStringLiteral("itemViewSearchClear"));
  leading_->setFixedSize(16, 16);
  leading_->setIconSize({16, 16});
  leading_->setAutoRaise(true);
  leading_->setFocusPolicy(Qt::NoFocus);
  leading_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
  // Clearing goes through the controller rather than the field: its changed signal makes syncText
  // empty the field.
  connect(leading_, &QToolButton::clicked, this, [this] {
    if (controller_ && !field_->text().isEmpty()) controller_->setQuery(QString());
  });

  field_->setObjectName(QStringLiteral("itemViewSearchField"));
  field_->setFrame(false);
  field_->setFont(style::font(14, 500));
  // The filter sees key presses before the line edit does, which lets eventFilter take Return for
  // stepping through hits.
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (controller_) controller_->setQuery(text);
    // With a controller, a new query has already refreshed the bar through changed. This call
    // covers the bar without one, whose leading icon still depends on the text.
    refresh();
  });

  counter_->setObjectName(QStringLiteral("itemViewSearchCounter"));
  counter_->setTextFormat(Qt::PlainText);
  counter_->setFont(style::font(13, 600));

  connect(prev_, &QToolButton::clicked, this, [this] {
    if (controller_) controller_->previous();
  });
  connect(next_, &QToolButton::clicked, this, [this] {
    if (controller_) controller_->next();
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 6, 0);
  row->setSpacing(8);
  row->addWidget(leading_, 0, Qt::AlignVCenter);
  row->addWidget(field_, 1);
  row->addWidget(counter_, 0, Qt::AlignVCenter);
  row->addWidget(prev_, 0, Qt::AlignVCenter);
  row->addWidget(next_, 0, Qt::AlignVCenter);
  row->setSpacing(4);

  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    field_->setPlaceholderText(texts.searchInItem());
    prev_->setToolTip(texts.previousMatch());
    next_->setToolTip(texts.nextMatch());
    leading_->setToolTip(field_->text().isEmpty() ? QString() : texts.clearItemSearch());
  });
  applyColors();
  // Comes last because it runs syncText and refresh, which need every child widget in place.
  setController(controller);
}

void ItemTextSearchBar::applyColors() {
  // From the page's palette: the bar sits on light and dark pages alike.
  const style::Palette colors = style::Palette::of(this);
  field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; }"));
  style::setFieldInks(field_, colors.title);
  style::applyText(counter_, counter_->font(), colors.muted);
  paintGlyphButton(prev_, QStringLiteral("keyboard_arrow_up"), colors);
  paintGlyphButton(next_, QStringLiteral("keyboard_arrow_down"), colors);
  refresh();
}

void ItemTextSearchBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // applyColors restyles the children, and the flag keeps a palette change raised by that work
  // from starting it again.
  if (event->type() == QEvent::PaletteChange && !applyingColors_) {
    applyingColors_ = true;
    applyColors();
    applyingColors_ = false;
  }
}

ItemTextSearchBar::~ItemTextSearchBar() {
  if (listening_) disconnect(listening_);
}

void ItemTextSearchBar::setController(ItemTextSearchController* controller) {
  // The connection is tested too, so the constructor's first call goes through even with a null
  // controller, which equals the initial controller_.
  if (controller == controller_.data() && listening_) return;
  if (listening_) disconnect(listening_);
  controller_ = controller;
  if (controller_) {
    listening_ = connect(controller_, &ItemTextSearchController::changed, this, [this] {
      syncText();
      refresh();
    });
  }
  syncText();
  refresh();
}

// Copies the controller's query into the field. The controller stores the query untrimmed, so a
// typed trailing space still compares equal and is not rewritten.
void ItemTextSearchBar::syncText() {
  const QString query = controller_ ? controller_->query() : QString();
  // Equal texts are left alone so typing never moves the cursor.
  if (field_->text() == query) return;
  // Without the block, setText would emit textChanged and send the query straight back to the
  // controller.
  const QSignalBlocker block(field_);
  field_->setText(query);
  field_->setCursorPosition(static_cast<int>(query.size()));
}

void ItemTextSearchBar::refresh() {
  const bool hasText = !field_->text().isEmpty();
  leading_->setIcon(materialGlyphIcon(hasText ? QStringLiteral("close") : QStringLiteral("search"),
                                      style::Palette::of(this).muted, 16));
  leading_->setCursor(hasText ? Qt::PointingHandCursor : Qt::ArrowCursor);
  leading_->setToolTip(hasText ? appTextsOrEnglish(this).clearItemSearch() : QString());
  const bool searching = controller_ && controller_->isSearching();
  const int count = controller_ ? controller_->matchCount() : 0;
  // Counter and step buttons show only for a query long enough to search: "ab" hides them, "abc"
  // shows them even with no hits.
  counter_->setVisible(searching);
  prev_->setVisible(searching);
  next_->setVisible(searching);
  // The active index counts from 0 and the display from 1, so index 0 of 5 hits reads "1/5". Right
  // after a new query the count is 0 until the next commit, which reads "0".
  counter_->setText(count > 0 ? QStringLiteral("%1/%2").arg(controller_->activeIndex() + 1).arg(count)
                              : QStringLiteral("0"));
  prev_->setEnabled(count > 0);
  next_->setEnabled(count > 0);
  update();
}

bool ItemTextSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (controller_) {
        if (key->modifiers() & Qt::ShiftModifier) {
          controller_->previous();
        } else {
          controller_->next();
        }
      }
      // Return is consumed even without a controller, so the line edit never handles it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ItemTextSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(style::Palette::of(this).hairline, 1));
  p.setBrush(Qt::NoBrush);
  // Half a pixel of inset centres the 1-pixel pen on the outermost pixels: at a width of 300 the
  // right edge runs at 299.5 and the stroke fills 299 to 300 instead of being cut off.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace ostrel

#include "moc_item_text_search_bar.cpp"
