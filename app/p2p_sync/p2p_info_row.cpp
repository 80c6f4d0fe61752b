#include "app/p2p_sync/p2p_info_row.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

namespace ostrel {

QWidget* buildP2PInfoRow(const QString& label, const QString& value) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);

  auto* name = new QLabel(label + QStringLiteral(":"));
  name->setObjectName(QStringLiteral("p2pInfoLabel"));
  name->setTextFormat(Qt::PlainText);
  name->setFixedWidth(80);
  QFont labelFont = name->font();
  labelFont.setPixelSize(14);
  labelFont.setWeight(QFont::Medium);
  name->setFont(labelFont);
  QPalette palette = name->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF757575));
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
