#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QMargins>
#include <QString>

#include "app/ui/navigation/modal_layer.h"
#include "app/ui/widgets/ostrel_styles.h"

class QLabel;

namespace ostrel {

// The look shared by every dialog: title and body text, the hairline border,
// the rounded surface, the icon chip and the row of two equal buttons. The
// functions that take a context answer for its theme (light or dark).
class OstrelDialogStyle {
 public:
  OstrelDialogStyle() = delete;

  static QColor bodyColor(const QWidget* context);
  static QFont bodyFont(const QWidget* context);  // 14, letter spacing -0.14
  static QColor titleColor(const QWidget* context);
  static QFont titleFont(const QWidget* context);  // 18, weight 600, letter spacing -0.2
  static QColor border(const QWidget* context);
  static QColor surface(const QWidget* context);
  static constexpr int kRadius = 20;

  // Labels in the title and body styles; the body keeps its 1.35 line height.
  static QLabel* titleLabel(const QString& text, const QWidget* context = nullptr);
  static QLabel* bodyLabel(const QString& text, const QWidget* context = nullptr);

  // A chip: the glyph at 22 px in `iconColor` on `background`, 8 px padding,
  // radius 6.
  static QWidget* titleIcon(const QString& glyph, QColor background = QColor::fromRgba(style::kAccentTint),
                            QColor iconColor = QColor::fromRgba(style::kAccent));

  // The dismissive button on the left, 12 px, the confirming one on the
  // right, sharing the width equally.
  static QWidget* actionRow(QWidget* confirm, QWidget* dismiss);
};

// The standard dialog panel (surface, 1 px hairline border, radius 20) with
// an optional icon, title, content and actions. Show it with ModalLayer (see
// the common dialogs).
class OstrelAlertDialog : public QFrame {
  Q_OBJECT
 public:
  struct Params {
    QWidget* icon = nullptr;
    QWidget* title = nullptr;  // wins over titleText
    QString titleText;
    QWidget* content = nullptr;
    QList<QWidget*> actions;
    bool scrollable = false;  // title and content scroll together when too tall
    QMargins titlePadding{20, 20, 20, 0};
    QMargins contentPadding{20, 12, 20, 8};
    QMargins actionsPadding{20, 8, 20, 16};
    int insetPadding = 24;
    int minWidth = 280;
    int maxWidth = 560;
  };

  explicit OstrelAlertDialog(Params params, QWidget* parent = nullptr);

  // The options to show this dialog with (its inset padding).
  ModalLayer::Options modalOptions(bool barrierDismissible = true) const;
  bool hasTitle() const { return hasTitle_; }
  const Params& params() const { return params_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Params params_;
  bool hasTitle_ = false;
};

}  // namespace ostrel
