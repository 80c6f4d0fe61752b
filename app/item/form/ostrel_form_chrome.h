#pragma once

// The small stateless controls the item page and its sections are built
// from: each draws what it is given and forwards taps to its callbacks.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

class ItemSearchableText;

namespace formChrome {
inline constexpr QRgb kTextColor = style::kTitleInk;
inline constexpr QRgb kAccent = style::kAccent;
inline constexpr QRgb kTagGreen = style::kTagInk;
inline constexpr QRgb kTagYellow = style::kTagFill;
inline constexpr QRgb kMutedTitle = style::kHintInk;
}  // namespace formChrome

// A section heading in the muted title style (12 px, weight 600).
class OstrelSectionTitle : public QLabel {
  Q_OBJECT
 public:
  explicit OstrelSectionTitle(const QString& text, QWidget* parent = nullptr);
};

// A field caption: a Material glyph at iconSize, 4 px, then the text (14 px).
class OstrelFieldLabel : public QWidget {
  Q_OBJECT
 public:
  OstrelFieldLabel(const QString& text, const QString& glyph, int iconSize, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);

 private:
  QLabel* text_;
};

// A 32 x 32 square with 6 px corners and a hairline border holding a 16 px
// glyph; its tooltip stands beside the button when it fits there.
class OstrelFieldActionIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  OstrelFieldActionIconButton(const QString& glyph, const QString& tooltip, std::function<void()> action,
                              QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString glyph_;
};

// One tag on the tag yellow. With a delete callback the label is followed
// by a close mark whose tap calls only that callback; a tap elsewhere calls
// the tap callback (without one the chip does not react).
class OstrelTagChip : public QWidget {
  Q_OBJECT
 public:
  OstrelTagChip(const QString& label, std::function<void()> onDelete = {}, std::function<void()> onTap = {},
                QWidget* parent = nullptr);
  QString label() const { return label_; }
  ItemSearchableText* labelWidget() const { return text_; }
  // The close mark; null without a delete callback.
  QAbstractButton* deleteButton() const { return delete_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label_;
  ItemSearchableText* text_;
  QAbstractButton* delete_ = nullptr;
  std::function<void()> onTap_;
};

// The tags as chips, in list order, wrapped over as many lines as needed
// (4 px between chips and lines). Nothing at all for an empty list.
class OstrelTagChipWrap : public QWidget {
  Q_OBJECT
 public:
  OstrelTagChipWrap(const QStringList& tags, std::function<void(const QString&)> onDelete = {},
                    std::function<void(const QString&)> onTap = {}, QWidget* parent = nullptr);
  const QList<OstrelTagChip*>& chips() const { return chips_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply) const;
  QList<OstrelTagChip*> chips_;
};

}  // namespace ostrel
