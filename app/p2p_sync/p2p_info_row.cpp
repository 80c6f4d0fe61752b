#include "app/p2p_sync/p2p_info_row.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace ostrel {

QWidget* buildP2PInfoRow(const QString& label, const QString& value, const QString& colon) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);

  auto* name = new QLabel(label + colon);
  name->setObjectName(QStringLiteral("p2pInfoLabel"));
  name->setTextFormat(Qt::PlainText);
  QFont labelFont = name->font();
  labelFont.setPixelSize(14);
  labelFont.setWeight(QFont::Medium);
  name->setFont(labelFont);
  // A label longer than the 80 px column ("Vault Name:") wraps inside it, a
  // gap keeps it off the value, and a single word wider than the column
  // widens it rather than run into the value.
  constexpr int kGap = 6;
  int widestWord = 0;
  for (const QString& word : name->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
    widestWord = std::max(widestWord, QFontMetrics(labelFont).horizontalAdvance(word));
  name->setWordWrap(true);
  name->setContentsMargins(0, 0, kGap, 0);
  name->setFixedWidth(std::max(80, widestWord + kGap + 1));
  QPalette palette = name->palette();
  palette.setColor(QPalette::WindowText, style::themedInk(name, QColor::fromRgba(style::kGlyph)));
  name->setPalette(palette);

  auto* text = new QLabel(value);
  text->setObjectName(QStringLiteral("p2pInfoValue"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(14);
  text->setFont(mono);

  layout->addWidget(name, 0, Qt::AlignTop);
  layout->addWidget(text, 1, Qt::AlignTop);
  return row;
}

}  // namespace ostrel
