/*
 * Answers repeated height queries from a small cache that holds for one set of text, font and
 * layout properties, and delays text interaction until the pointer is over the label.
 */
#include "app/ui/widgets/height_caching_label.h"

#include <QEvent>

namespace ostrel {

HeightCachingLabel::Shape HeightCachingLabel::shape() const {
  return Shape{.text = text(),
               .format = textFormat(),
               .wordWrap = wordWrap(),
               .alignment = alignment(),
               .indent = indent(),
               .margin = margin(),
               .frameWidth = frameWidth(),
               .contents = contentsMargins(),
               .font = font()};
}

int HeightCachingLabel::heightForWidth(int width) const {
  Shape now = shape();
  // Compared on each query, so no setter has to clear the cache; one changed property drops all
  // entries.
  if (!(now == cachedShape_)) {
    cachedShape_ = std::move(now);
    cache_.fill(Entry{});
    next_ = 0;
  }
  for (const Entry& entry : cache_)
    if (entry.width == width) return entry.height;
  const int height = QLabel::heightForWidth(width);
  // Overwrites the oldest entry: with four slots, a fifth width replaces the first.
  cache_[next_] = Entry{width, height};
  next_ = (next_ + 1) % cache_.size();
  return height;
}

void HeightCachingLabel::setSelectableOnPointer(Qt::TextInteractionFlags flags) {
  // With the pointer already inside, no Enter event would come to apply the flags.
  if (underMouse()) {
    setTextInteractionFlags(flags);
    pendingFlags_ = Qt::NoTextInteraction;
  } else {
    pendingFlags_ = flags;
  }
}

bool HeightCachingLabel::event(QEvent* event) {
  if (event->type() == QEvent::Enter && pendingFlags_ != Qt::NoTextInteraction) {
    setTextInteractionFlags(pendingFlags_);
    pendingFlags_ = Qt::NoTextInteraction;
  }
  return QLabel::event(event);
}

}  // namespace ostrel

#include "moc_height_caching_label.cpp"
