/*
 * Builds the parts of a section bar: text buttons cut to a maximum width, the marks between them,
 * and the zero-height box a section is scrolled to. The bar makes its widgets once, in its
 * constructor, from entries it keeps; nothing changes them later, so a caller with new entries
 * makes a new bar. A click goes from the button through a captured index to the caller's callback.
 * The bar itself neither scrolls to a section nor reads an entry's anchor key.
 */
#include "app/main_screen/item_sections_breadcrumb.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel {
namespace {

constexpr QRgb kEntryInk = style::alpha(style::kAccent, 0xCC);

// The entries' ink in the theme of `context`: the light accent, softened, on
// the light pane; the dark accent on a dark one, where the light accent reads
// under 4:1.
QColor entryInk(const QWidget* context) {
  const style::Palette inks = style::Palette::of(context);
  return inks.dark ? inks.accent : QColor::fromRgba(kEntryInk);
}

// A compact text button: one line, cut with an ellipsis past 160 px.
class EntryButton : public QToolButton {
 public:
  EntryButton(const QString& label, QWidget* parent) : QToolButton(parent), label_(label) {
    setObjectName("itemSectionEntry");
    setFont(style::font(12, 600, -0.12));
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0 4px; color: %1; background: transparent; }")
                      .arg(style::qss(entryInk(parent))));
    // Block labels and vault names are the user's: an "&" is shown, not a mnemonic.
    setText(plainButtonText(label));
    // What the button adds around its text, measured with the full label in place. If a 300 px
    // label gives a size hint of 308, the chrome is 8, and the text is cut to 160 - 8 = 152 px so
    // that the whole button fits the limit.
    const int chrome = sizeHint().width() - fontMetrics().horizontalAdvance(label);
    if (sizeHint().width() > ItemSectionsBreadcrumbBar::kMaxLabelWidth) {
      setText(plainButtonText(
          fontMetrics().elidedText(label, Qt::ElideRight, ItemSectionsBreadcrumbBar::kMaxLabelWidth - chrome)));
      setToolTip(plainToolTip(label));
    }
    // With a fixed width the layout cannot squeeze the entries; a long row outgrows its viewport
    // and scrolls instead.
    setFixedWidth(std::min(sizeHint().width(), ItemSectionsBreadcrumbBar::kMaxLabelWidth));
    // Stays the full label even when the shown text is cut.
    setAccessibleName(label);
  }
  const QString& label() const { return label_; }

 private:
  QString label_;
};

}  // namespace

ItemSectionAnchor::ItemSectionAnchor(const QString& key, QWidget* child, QWidget* parent)
    : QWidget(parent), box_(new QWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  box_->setObjectName(key);
  // Without height the box still has a place in the layout, so its position is the top of the
  // child. A null child leaves the box alone.
  box_->setFixedHeight(0);
  layout->addWidget(box_);
  if (child != nullptr) layout->addWidget(child);
}

ItemSectionsBreadcrumbBar::ItemSectionsBreadcrumbBar(std::vector<ItemSectionNavEntry> entries,
                                                     std::function<void(int index)> onTap, QWidget* leading,
                                                     QWidget* parent, Separator separator)
    : QWidget(parent), entries_(std::move(entries)), onTap_(std::move(onTap)) {
  setObjectName("itemSectionsBreadcrumbBar");
  setFixedHeight(kHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(0);
  if (!entries_.empty()) {
    row_ = new QScrollArea(this);
    row_->setObjectName("itemSectionsRow");
    row_->setFrameShape(QFrame::NoFrame);
    row_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretches the content to the viewport while the entries are narrower; once they are wider,
    // the content keeps its minimum width and can scroll.
    row_->setWidgetResizable(true);
    row_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget();
    auto* entriesRow = new QHBoxLayout(content);
    entriesRow->setContentsMargins(4, 0, 4, 0);
    entriesRow->setSpacing(0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // A mark goes before every entry but the first: three entries have two marks.
      if (i > 0) {
        auto* mark = new QLabel(content);
        if (separator == Separator::chevron) {
          mark->setObjectName("itemSectionsChevron");
          mark->setPixmap(materialGlyphPixmap("chevron_right", entryInk(this), 12, devicePixelRatioF()));
          mark->setContentsMargins(4, 0, 4, 0);
        } else {
          mark->setObjectName("itemSectionsDot");
          mark->setPixmap(
              // Faded on the light pane only: half the dark accent reads under 3:1 there.
              materialGlyphPixmap("fiber_manual_record",
                                  style::Palette::of(this).dark ? entryInk(this) : style::withOpacity(kEntryInk, 0.5),
                                  6, devicePixelRatioF()));
          mark->setContentsMargins(6, 0, 6, 0);
        }
        entriesRow->addWidget(mark);
      }
      auto* button = new EntryButton(entries_[i].label, content);
      // The index is captured by value, because the loop variable is gone by the time of a click.
      connect(button, &QToolButton::clicked, this, [this, index = static_cast<int>(i)] {
        if (onTap_) onTap_(index);
      });
      entriesRow->addWidget(button);
      buttons_.push_back(button);
    }
    // Takes the spare width, so a short row stays at the left.
    entriesRow->addStretch(1);
    row_->setWidget(content);
    // A mouse wheel moves the row sideways.
    row_->horizontalScrollBar()->setSingleStep(24);
    layout->addWidget(row_, 1);
  } else {
    // Fills the place of the missing row, which keeps the leading widget at the right end.
    layout->addStretch(1);
  }
  if (leading != nullptr) {
    layout->addSpacing(8);
    // From here the bar owns the leading widget and deletes it with itself, so a caller's pointer
    // to it lasts only as long as the bar.
    leading->setParent(this);
    layout->addWidget(leading);
  }
}

std::vector<QWidget*> ItemSectionsBreadcrumbBar::entryButtons() const { return buttons_; }

}  // namespace ostrel

#include "moc_item_sections_breadcrumb.cpp"
