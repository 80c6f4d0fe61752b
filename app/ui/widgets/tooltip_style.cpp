#include "app/ui/widgets/tooltip_style.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// Qt shows every tooltip in one label of its own class, made on demand: it is
// styled as it is polished and shown, so no application-wide style sheet is
// needed (one would put every widget of the program under the style-sheet
// style). Qt gives the label an empty sheet of its own before showing it over
// a widget that has a sheet: the kit's one is put back then.
class TooltipStyler : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) && watched->inherits("QTipLabel")) {
      auto* label = static_cast<QLabel*>(watched);
      if (label->styleSheet() != kitTooltipStyleSheet()) {
        label->setStyleSheet(kitTooltipStyleSheet());
        // Sized again for the kit's padding, as Qt sizes it.
        label->resize(label->sizeHint() + QSize(1, 0));
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

QString kitTooltipStyleSheet() {
  return QStringLiteral(
             "QToolTip, QLabel { background-color: %1; color: white; border: none; border-radius: 4px;"
             " padding: 4px 8px; font-size: 12px; }")
      .arg(style::qss(style::kTooltipFill));
}

void installKitTooltipStyle() {
  static QPointer<TooltipStyler> styler;
  if (styler != nullptr || qApp == nullptr) return;
  styler = new TooltipStyler();
  styler->setParent(qApp);
  qApp->installEventFilter(styler);
}

}  // namespace ostrel
