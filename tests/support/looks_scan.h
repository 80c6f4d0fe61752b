#pragma once

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>

#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_radio_button.h"

namespace ostrel::testing {

// The scroll bars a window shows that are not the kit's thin ones: a bar
// left to Qt's standard style is 14 px or more across, with arrows. Each is
// named by the object name of the nearest named ancestor, for the report.
inline QStringList standardScrollBarsShown(QWidget* window) {
  constexpr int kThinBar = 6;
  QStringList found;
  for (QScrollBar* bar : window->findChildren<QScrollBar*>()) {
    if (!bar->isVisibleTo(window)) continue;
    const int across = bar->orientation() == Qt::Vertical ? bar->width() : bar->height();
    if (across <= kThinBar) continue;
    QString where;
    for (QWidget* up = bar->parentWidget(); up && where.isEmpty(); up = up->parentWidget()) where = up->objectName();
    found << QStringLiteral("%1 (%2 px)").arg(where.isEmpty() ? QStringLiteral("?") : where).arg(across);
  }
  return found;
}

// The scrolling views a window shows that would scroll with the platform's
// arrowed bar once their content outgrew them: a bar that is not turned off
// and that its style lays out with arrow buttons (the kit's bars have none).
// Unlike standardScrollBarsShown it needs no content that overflows, so a
// page that scrolls only in some states, languages or sizes is caught in any.
// Each as "name vertical|horizontal (n px)", named as above.
inline QStringList standardScrollBarsPossible(QWidget* window) {
  QStringList found;
  for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
    if (!area->isVisibleTo(window)) continue;
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
      const bool vertical = orientation == Qt::Vertical;
      if ((vertical ? area->verticalScrollBarPolicy() : area->horizontalScrollBarPolicy()) == Qt::ScrollBarAlwaysOff)
        continue;
      const QScrollBar* bar = vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
      const int across = vertical ? bar->sizeHint().width() : bar->sizeHint().height();
      QStyleOptionSlider laidOut;
      laidOut.initFrom(bar);
      laidOut.orientation = orientation;
      // As the bar lays itself out: style sheets tell ":horizontal" by this flag.
      if (!vertical) laidOut.state |= QStyle::State_Horizontal;
      laidOut.maximum = 100;
      laidOut.pageStep = 10;
      laidOut.subControls = QStyle::SC_All;
      laidOut.rect = vertical ? QRect(0, 0, across, 200) : QRect(0, 0, 200, across);
      const QRect arrow =
          bar->style()->subControlRect(QStyle::CC_ScrollBar, &laidOut, QStyle::SC_ScrollBarAddLine, bar);
      if (arrow.isEmpty()) continue;
      QString where;
      for (QWidget* up = area; up && where.isEmpty(); up = up->parentWidget()) where = up->objectName();
      found << QStringLiteral("%1 %2 (%3 px)")
                   .arg(where.isEmpty() ? QStringLiteral("?") : where,
                        vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"))
                   .arg(across);
    }
  }
  return found;
}

// The wrapping labels a window shows with a piece of text wider than the
// label, between two places a line may break: it cannot wrap, so it is cut at
// the label's edges. Each as "piece in text".
inline QStringList wordsCutInWrappedLabels(QWidget* window) {
  QStringList found;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->wordWrap() || !label->isVisibleTo(window) || label->text().isEmpty()) continue;
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
      continue;
    const int room = label->contentsRect().width() - 2 * label->margin() - 2 * std::max(0, label->indent());
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    while (breaks.toNextBoundary() != -1) {
      const QString piece = text.mid(from, breaks.position() - from).trimmed();
      from = breaks.position();
      if (metrics.horizontalAdvance(piece) > room) found << QStringLiteral("%1 in \"%2\"").arg(piece, text);
    }
  }
  return found;
}

// The buttons of kind `Native` a window shows in the platform's look rather
// than as the kit's `Kit`, each by its object name, else its text, else the
// name of its nearest named ancestor.
template <class Native, class Kit>
QStringList nativeButtonsShown(QWidget* window) {
  QStringList found;
  for (Native* button : window->findChildren<Native*>()) {
    if (!button->isVisibleTo(window) || qobject_cast<Kit*>(button) != nullptr) continue;
    QString name = button->objectName().isEmpty() ? button->text() : button->objectName();
    for (QWidget* up = button->parentWidget(); up && name.isEmpty(); up = up->parentWidget()) name = up->objectName();
    found << (name.isEmpty() ? QStringLiteral("?") : name);
  }
  return found;
}

inline QStringList nativeCheckBoxesShown(QWidget* window) {
  return nativeButtonsShown<QCheckBox, OstrelCheckBox>(window);
}

inline QStringList nativeRadioButtonsShown(QWidget* window) {
  return nativeButtonsShown<QRadioButton, OstrelRadioButton>(window);
}

// Whether a drop-down is drawn as the kit's fields are, a white box, rather
// than as the platform's grey bevelled button: sampled between its text and
// its arrow, and along its bottom.
inline bool drawnAsKitField(QWidget* dropDown) {
  const QImage drawn = dropDown->grab().toImage();
  return drawn.pixelColor(dropDown->width() - 50, dropDown->height() / 2) == QColor(Qt::white) &&
         drawn.pixelColor(dropDown->width() / 2, dropDown->height() - 4) == QColor(Qt::white);
}

}  // namespace ostrel::testing
