#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace ostrel {

// A value cut into numbered cells, four to a group, for typing it by hand:
// each cell shows its position, the character large, and under look-alike
// characters what they are ("digit 0", "letter O", ...).
class TypeOnDeviceGrid : public QWidget {
  Q_OBJECT
 public:
  TypeOnDeviceGrid(const QString& text, qreal width, QWidget* parent = nullptr);

  void setContentWidth(qreal width);
  const QStringList& characters() const { return characters_; }
  QSize sizeHint() const override;

  static constexpr int kCellHeight = 66;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList characters_;
  qreal width_;
};

// Shows `text` in the grid under the field's label; completes when closed.
QCoro::Task<> showTypeOnDeviceDlg(QWidget* context, QString label, QString text);

}  // namespace ostrel
