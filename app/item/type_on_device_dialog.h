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
  ~TypeOnDeviceGrid() override;

  void setContentWidth(qreal width);
  const QStringList& characters() const { return characters_; }
  QSize sizeHint() const override;

  // Where cell i stands (the cells of a row share the row's height) and the
  // hint it shows under its character, empty for none.
  QRectF cellRect(int index) const;
  QString hintAt(int index) const;
  // The hint's lines as drawn in a cell this wide: at most two, the second
  // cut with an ellipsis.
  static QStringList hintLines(const QString& hint, qreal width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal rowTop(int row) const;
  qreal rowHeight(int row) const;
  int rowCount() const;

  QStringList characters_;
  qreal width_;
};

// Shows `text` in the grid under the field's label; completes when closed.
QCoro::Task<> showTypeOnDeviceDlg(QWidget* context, QString label, QString text);

}  // namespace ostrel
