/*
 * Builds an empty card without a parent, for the caller to place and fill through its layout.
 */
#include "app/ui/widgets/panel_card.h"

#include <QFrame>
#include <QVBoxLayout>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

QFrame* ostrelPanelCard(const QString& objectName) {
  auto* frame = new QFrame();
  frame->setObjectName(objectName);
  const style::Palette palette = style::Palette::of(frame);
  // The rule matches by object name, so child widgets don't inherit the border; renaming the frame
  // later would lose the look.
  frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                           .arg(objectName, style::qss(palette.surface), style::qss(palette.hairline)));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(10);
  return frame;
}

}  // namespace ostrel
