#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <array>

namespace ostrel {

// A QLabel that remembers its height at the last few widths. QLabel lays its
// text out anew for every heightForWidth (a rich text twice: at the width
// asked, then back), and the nested layouts of a page ask each label the
// same few widths dozens of times while it opens.
class HeightCachingLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

  int heightForWidth(int width) const override;

  // Text selection by mouse, switched on when the pointer first enters. A
  // selectable QLabel keeps a text document of its own from the start, and a
  // page of a few hundred values spent most of its opening laying those out.
  void setSelectableOnPointer(Qt::TextInteractionFlags flags);

 protected:
  bool event(QEvent* event) override;

 private:
  // Everything QLabel's height for a width depends on besides the width.
  struct Shape {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool wordWrap = false;
    Qt::Alignment alignment;
    int indent = -1;
    int margin = 0;
    int frameWidth = 0;
    QMargins contents;
    QFont font;
    bool operator==(const Shape&) const = default;
  };
  Shape shape() const;

  struct Entry {
    int width = -1;
    int height = 0;
  };
  mutable Shape cachedShape_;
  mutable std::array<Entry, 4> cache_{};
  mutable std::size_t next_ = 0;
  Qt::TextInteractionFlags pendingFlags_ = Qt::NoTextInteraction;
};

}  // namespace ostrel
