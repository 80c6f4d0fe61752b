/*
 * Builds a row of clickable title entries from a trail and keeps their texts matched to the bar's
 * width and the window's language. The constructor creates the widgets once and records each with
 * its full title in titleWidgets_; fitTitles, run on every resize and after a language change,
 * rewrites only their texts. The language is noted at the Polish event, so that a later
 * LanguageChange knows which catalogue the shown titles came from. A trail too short for a
 * breadcrumb leaves the bar empty, at height zero.
 */
#include "app/ui/generic/screen_nav_breadcrumb_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "app/ui/widgets/shown_texts.h"

namespace ostrel {
namespace {

// 0xCC is 204 of 255, so 80 % of the accent; only light pages use it.
constexpr QRgb kEntryInk = style::alpha(style::kAccent, 0xCC);
constexpr int kMaxTitleWidth = 160;

// A title that already fits in 160 px in this font comes back unchanged.
QString elided(const QString& title, const QFont& font) {
  return QFontMetrics(font).elidedText(title, Qt::ElideRight, kMaxTitleWidth);
}

}  // namespace

ScreenNavBreadcrumbBar::ScreenNavBreadcrumbBar(ScreenNavTrail trail, QWidget* parent)
    : QWidget(parent), trail_(std::move(trail)) {
  setObjectName("screenNavBreadcrumbBar");
  // titleWidgets_ stays empty on this path, and fitTitles relies on that to do nothing.
  if (!trail_.showsBreadcrumb()) {
    setFixedHeight(0);
    return;
  }
  setFixedHeight(44);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea();
  useThinScrollBars(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A row narrower than the viewport is widened to it, and the stretch at its end keeps the
  // entries at the left; a wider row scrolls sideways.
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  outer->addWidget(scroll);
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(0);
  const QFont font = style::font(12, 600, -0.12);
  // The dark accent whole on a dark page: the light one at 80 % reads 4:1 there.
  const style::Palette inks = style::Palette::of(this);
  const QColor entryInk = inks.dark ? inks.accent : QColor::fromRgba(kEntryInk);
  const QStringList& titles = trail_.titles();
  for (int i = 0; i < titles.size(); ++i) {
    if (i > 0) {
      auto* chevron = new QLabel();
      chevron->setPixmap(materialGlyphPixmap("chevron_right", entryInk, 12, devicePixelRatioF()));
      chevron->setFixedSize(12, 12);
      layout->addSpacing(4);
      layout->addWidget(chevron);
      layout->addSpacing(4);
    }
    // With three titles, entries 0 and 1 become buttons and entry 2 the plain label.
    if (i + 1 < titles.size()) {
      auto* entry = new QToolButton();
      entry->setObjectName(QStringLiteral("breadcrumbEntry%1").arg(i));
      // Titles may be names (a vault's): an "&" is shown, not a mnemonic.
      entry->setText(plainButtonText(elided(titles[i], font)));
      // The full title is kept apart because the button's own text may be cut and escaped, and
      // cannot be turned back into it.
      titleWidgets_.push_back({entry, titles[i]});
      entry->setToolTip(plainToolTip(titles[i]));
      entry->setFont(font);
      entry->setAutoRaise(true);
      entry->setCursor(Qt::PointingHandCursor);
      entry->setStyleSheet(
          QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 4px; background: transparent; }"
                         "QToolButton:hover { background: %2; border-radius: 4px; }")
              .arg(style::qss(entryInk), style::qss(style::withOpacity(style::kAccent, 0.08))));
      // i is captured by value and is the entry's index in the trail, which is what popToIndex
      // expects.
      connect(entry, &QToolButton::clicked, this, [this, i] { trail_.popToIndex(this, i); });
      layout->addWidget(entry);
    } else {
      auto* current = new QLabel(elided(titles[i], font));
      titleWidgets_.push_back({current, titles[i]});
      current->setObjectName("breadcrumbCurrent");
      current->setTextFormat(Qt::PlainText);
      current->setToolTip(plainToolTip(titles[i]));
      current->setContentsMargins(4, 0, 4, 0);
      style::applyText(current, font, style::kTitleInk);
      layout->addWidget(current);
    }
  }
  layout->addStretch(1);
  scroll->setWidget(row);
  // fitTitles must measure with the font the entries are drawn in, or its sum would not match the
  // row.
  font_ = font;
}

void ScreenNavBreadcrumbBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTitles();
}

void ScreenNavBreadcrumbBar::fitTitles() {
  if (titleWidgets_.empty()) return;
  // Whole titles when the trail fits the bar; otherwise each is cut at 160 px.
  const QFontMetrics metrics(font_);
  const int count = static_cast<int>(titleWidgets_.size());
  // Each chevron takes 4 + 12 + 4 px and each title 8 px of side padding. Three titles of 100, 200
  // and 150 px need 32 + 40 + 108 + 208 + 158 = 546 px: a 600 px bar shows them whole, a 500 px
  // bar cuts the second to 160 px.
  int natural = 32 + (count - 1) * 20;  // the row's margins, the chevrons and their spacing
  for (const auto& [widget, title] : titleWidgets_) natural += metrics.horizontalAdvance(title) + 8;
  const bool whole = natural <= width();
  for (const auto& [widget, title] : titleWidgets_) {
    const QString text = whole ? title : elided(title, font_);
    // Only the button needs "&" escaped, as the label shows plain text. For a destroyed widget the
    // pointer is null, both casts fail and the entry is skipped.
    if (auto* button = qobject_cast<QToolButton*>(widget.data()))
      button->setText(plainButtonText(text));
    else if (auto* label = qobject_cast<QLabel*>(widget.data()))
      label->setText(text);
  }
}

bool ScreenNavBreadcrumbBar::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::Polish && shownLanguage_.isEmpty())
    shownLanguage_ = appTextsOrEnglish(this).localeName();
  if (event->type() == QEvent::LanguageChange) retranslate();
  return handled;
}

// The order matters: the tooltips are translated first, from the old language to the new, then
// changed ones are copied back as full titles, and only then are the entries fitted. A tooltip
// still equal to the one made from its title was not translated, so that title stays.
// shownLanguage_ moves on last, because the lookup needs the old value.
void ScreenNavBreadcrumbBar::retranslate() {
  const AppLocalizations& now = appTextsOrEnglish(this);
  if (shownLanguage_.isEmpty() || shownLanguage_ == now.localeName()) return;
  // The full titles are the tooltips; the entries show them whole or cut to fit.
  retranslateShownTexts(this, AppLocalizations::lookup(shownLanguage_), now);
  // Only catalogue texts change, and they never need escaping.
  for (auto& [widget, title] : titleWidgets_)
    if (widget && !widget->toolTip().isEmpty() && widget->toolTip() != plainToolTip(title)) title = widget->toolTip();
  fitTitles();
  shownLanguage_ = now.localeName();
}

}  // namespace ostrel

#include "moc_screen_nav_breadcrumb_bar.cpp"
