#pragma once

#include <QWidget>
#include <vector>

namespace ostrel {

// Lines of buttons that wrap within a width (at most maxWidth wide, centred
// in a wider one), in order, as many to a line as their labels allow; a
// label is never cut. Hidden buttons take no place; a button shown, hidden or
// renamed lays the lines out again. The item page's rows of section buttons,
// the settings' tab buttons, the footer of a secondary screen.
class CentredButtonWrap : public QWidget {
 public:
  enum class Widths {
    natural,  // each button its own width, each line centred
    // Each line fills the width, its buttons in equal shares when every label
    // fits in one; the lines as even as they fit (2 + 2 rather than 3 + 1).
    shared,
  };

  CentredButtonWrap(std::vector<QWidget*> children, int hSpacing, int vSpacing, int maxWidth,
                    Widths widths = Widths::natural, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override;
  // Never narrower than the widest label: narrower would cut it.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  using Line = std::vector<QWidget*>;
  std::vector<QWidget*> shown() const;
  // The natural width of the buttons side by side, spacing included.
  int naturalWidth(const Line& line) const;
  // The buttons of each line within that width.
  std::vector<Line> lines(int limit) const;
  // The height the lines take at that width; with apply, the buttons are moved there.
  int place(int width, bool apply) const;

  std::vector<QWidget*> children_;
  int h_, v_, maxWidth_;
  Widths widths_;
};

}  // namespace ostrel
