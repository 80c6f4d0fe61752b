#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPainter;

namespace ostrel {

// A large card presenting one choice: an icon tile, a title, a description,
// an optional badge line and a forward arrow. The whole card is one button.
class OstrelOptionCard : public QAbstractButton {
  Q_OBJECT
 public:
  struct Params {
    QString icon;  // Material glyph name
    QString title;
    QString description;
    std::function<void()> onTap;
    std::optional<QString> badge;
  };
  explicit OstrelOptionCard(Params params, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Params params_;
};

// The soft accent square (radius 5.7) under a small icon button, a shade
// darker while the pointer is over it and darker again while pressed.
void paintOstrelSoftSquare(QPainter& painter, const QAbstractButton& button);

// A small square icon button on the soft accent background.
class OstrelSoftIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  OstrelSoftIconButton(const QString& glyph, std::function<void()> onPressed, const QString& tooltip, int boxSize = 24,
                       int iconSize = 19, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {boxSize_, boxSize_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString glyph_;
  int boxSize_;
  int iconSize_;
};

// The face of every overflow-menu button: three vertical dots on a 24 px soft
// accent square. It does nothing by itself.
class OstrelKebabButton : public OstrelSoftIconButton {
  Q_OBJECT
 public:
  explicit OstrelKebabButton(QWidget* parent = nullptr);
};

}  // namespace ostrel
