/*
 * Shows a text in a label and marks the hits of the page's search in it. rebuild() finds the hits,
 * claims one key per hit in the host's pass and schedules a commit; render() then turns text, hits
 * and links into what the label shows. A change of text, options, host or visibility goes through
 * rebuild(), while a resize only needs render(). Without hits the label gets plain text and links_
 * stays empty. Matches and links are ranges in text_, so whatever is cut for display must be
 * mapped back through the kept length.
 */
#include "app/item/search/item_searchable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/item/search/item_text_search_controller.h"
#include "app/item/search/item_text_search_host.h"
#include "app/ui/open_link.h"
#include "app/ui/widgets/height_caching_label.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {

QColor itemSearchHitColor(bool active) { return style::withOpacity(style::kAccent, active ? 0.85 : 0.45); }

namespace {

// A hit's key (index >= 0) or the whole text's key (index < 0).
class SearchableTextKey final : public ItemSearchKey {
 public:
  SearchableTextKey(ItemSearchableText* text, int index) : text_(text), index_(index) {}
  QWidget* hitWidget() const override { return text_; }
  // The place is worked out when asked for, so it follows later layout changes.
  QRect hitRect() const override { return index_ < 0 ? text_->rect() : text_->hitRect(index_); }

 private:
  ItemSearchableText* text_;
  int index_;
};

QString cssColor(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

ItemSearchableText::ItemSearchableText(const QString& text, QWidget* parent)
    : ItemSearchableText(text, Options{}, parent) {}

ItemSearchableText::ItemSearchableText(const QString& text, Options options, QWidget* parent)
    : QWidget(parent),
      text_(text),
      options_(std::move(options)),
      label_(new HeightCachingLabel(this)),
      wholeKey_(std::make_unique<SearchableTextKey>(this, -1)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(label_);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // QLabel emits linkActivated only while it does not open links itself.
  label_->setOpenExternalLinks(false);
  label_->setContextMenuPolicy(Qt::DefaultContextMenu);
  // The label reports just the href, so the range is found again by building each link's href and
  // comparing.
  connect(label_, &QLabel::linkActivated, this, [this](const QString& href) {
    // Two links with one href open the same.
    for (qsizetype i = 0; i < links_.size(); ++i)
      if (linkHref(text_.mid(links_[i].start, links_[i].end - links_[i].start)) == href) {
        activateLink(static_cast<int>(i));
        return;
      }
  });
  // The font has to be set before the first rebuild, as cutting the text measures with it. The
  // host comes before it too, since the query is read from there. A text made without a parent
  // finds its host later, in event().
  applyStyle();
  findHost();
  rebuild();
}

ItemSearchableText::~ItemSearchableText() {
  // Withdraw the hits so the remaining ones are committed without them.
  if (host_) {
    host_->pass().unclaim(this);
    host_->scheduleCommit();
    host_->detachText(this);
  }
  // The keys go last, after the claim that named them is withdrawn.
  qDeleteAll(hitKeys_);
  hitKeys_.clear();
}

void ItemSearchableText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  rebuild();
}

// A full rebuild is needed, not just a redraw: the overflow mode decides which keys are claimed,
// and linkify whether links are looked for.
void ItemSearchableText::setOptions(Options options) {
  options_ = std::move(options);
  applyStyle();
  rebuild();
}

QString ItemSearchableText::renderedHtml() const { return rich_ ? html_ : QString(); }

void ItemSearchableText::applyStyle() {
  if (options_.style.font) label_->setFont(*options_.style.font);
  if (options_.style.color) {
    QPalette pal = label_->palette();
    const QColor ink = style::themedInk(label_, *options_.style.color);
    pal.setColor(QPalette::WindowText, ink);
    pal.setColor(QPalette::Text, ink);
    label_->setPalette(pal);
  }
  const bool oneLine = options_.maxLines == 1;
  label_->setWordWrap(!oneLine);
  if (oneLine) {
    // One line may be narrower than the text: it is cut, never widens the page.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lifts the cap that earlier options with several lines may have set.
    label_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // With maxLines 3 and a line spacing of 17 the label is capped at 51 pixels; 0 means no cap.
    label_->setMaximumHeight(options_.maxLines > 1 ? options_.maxLines * label_->fontMetrics().lineSpacing()
                                                   : QWIDGETSIZE_MAX);
  }
  Qt::TextInteractionFlags flags = Qt::NoTextInteraction;
  if (options_.selectable) flags |= Qt::TextSelectableByMouse;
  label_->setTextInteractionFlags(flags);
}

bool ItemSearchableText::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      // Spontaneous events come from the window system, such as minimising the window. They change
      // nothing within the page, so the hits stay.
      if (!event->spontaneous()) {
        findHost();
        rebuild();
      }
      break;
    case QEvent::Hide:
      // The widget already counts as hidden here, so this rebuild drops its hits from the search.
      if (!event->spontaneous()) rebuild();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// The hits are ranges of the full text and their claim does not depend on the width, so only the
// drawing is repeated.
void ItemSearchableText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // An ellipsis depends on the width.
  if (options_.maxLines >= 1 && options_.overflow == ItemTextOverflow::Ellipsis) render();
}

void ItemSearchableText::findHost() { setHost(ItemTextSearchScope::maybeOf(this)); }

void ItemSearchableText::setHost(ItemTextSearchHost* host) {
  // findHost() runs at every show, so an unchanged host must not be attached and connected a
  // second time.
  if (host == host_.data()) return;
  if (host_) {
    host_->pass().unclaim(this);
    host_->scheduleCommit();
    host_->detachText(this);
    // Without this a change in the old host would still rebuild a text that has moved elsewhere.
    disconnect(host_, nullptr, this, nullptr);
  }
  host_ = host;
  if (host_) {
    host_->attachText(this);
    connect(host_, &ItemTextSearchHost::scopeChanged, this, &ItemSearchableText::rebuild);
  }
}

// Drops the host without calling it: no unclaim and no commit, unlike setHost(). The text falls
// back to plain.
void ItemSearchableText::detachFromHost() {
  if (host_) disconnect(host_, nullptr, this, nullptr);
  host_ = nullptr;
  matches_.clear();
  links_.clear();
  showPlain();
}

// While the host itself is hidden every text counts as shown; otherwise each would lose its hits
// together with the page.
bool ItemSearchableText::shownInHost() const {
  // A text hidden inside the page shows nothing and so finds nothing.
  return host_ && (isVisibleTo(host_) || !host_->isVisible());
}

// Key i belongs to match i, so keys are added and removed at the end only. Going from 3 to 5 adds
// indexes 3 and 4; going to 1 deletes the last two.
void ItemSearchableText::syncKeys(int count) {
  while (hitKeys_.size() > count) delete hitKeys_.takeLast();
  while (hitKeys_.size() < count) hitKeys_.append(new SearchableTextKey(this, static_cast<int>(hitKeys_.size())));
}

void ItemSearchableText::rebuild() {
  ItemTextSearchController* controller = host_ ? host_->controller() : nullptr;
  const bool inScope = controller && shownInHost();
  matches_ = inScope ? findMatchRanges(text_, controller->query()) : QList<ItemTextMatchRange>{};
  // Links are filled in again below only when there are hits, so a plain text never offers any.
  links_.clear();
  if (matches_.isEmpty()) {
    if (host_) {
      host_->pass().claim(this, {});
      host_->scheduleCommit();
    }
    showPlain();
    return;
  }
  const bool ellipsis = options_.overflow == ItemTextOverflow::Ellipsis;
  syncKeys(ellipsis ? 0 : static_cast<int>(matches_.size()));
  QList<ItemSearchKey*> keys;
  if (ellipsis) {
    // An ellipsis text is one place on screen: all its hits share it.
    for (qsizetype i = 0; i < matches_.size(); ++i) keys.append(wholeKey_.get());
  } else {
    keys = hitKeys_;
  }
  // Remembers where this text's hits start in the pass. spansHtml() falls back on it when the
  // controller has no number for a key.
  claimStart_ = host_->pass().claim(this, keys);
  host_->scheduleCommit();
  if (options_.linkify) links_ = linkRanges(text_);
  // Must be set before render(), which picks the format by it.
  rich_ = true;
  render();
}

// Leaves matches_ alone; both callers have emptied it.
void ItemSearchableText::showPlain() {
  rich_ = false;
  html_.clear();
  render();
}

// Sets kept to the number of leading characters of text_ that are still shown. A label without a
// width yet, or a text that fits, gives the whole text.
QString ItemSearchableText::displayedText(int* kept) const {
  const int width = label_->contentsRect().width();
  if (options_.maxLines == 1 && options_.overflow == ItemTextOverflow::Ellipsis && label_->width() > 0) {
    const QString elided = label_->fontMetrics().elidedText(text_, Qt::ElideRight, width);
    if (elided != text_) {
      // elidedText keeps a prefix and adds one ellipsis character.
      *kept = std::max<int>(0, static_cast<int>(elided.size()) - 1);
      return elided;
    }
  }
  if (options_.maxLines > 1 && options_.overflow == ItemTextOverflow::Ellipsis && width > 0) {
    return style::elidedToLines(text_, label_->font(), width, options_.maxLines, kept);
  }
  *kept = static_cast<int>(text_.size());
  return text_;
}

void ItemSearchableText::render() {
  if (!rich_) {
    int kept = 0;
    // Plain format keeps the label from guessing: a text such as "<b>" shows as typed.
    label_->setTextFormat(Qt::PlainText);
    label_->setText(displayedText(&kept));
    label_->setTextInteractionFlags(options_.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    return;
  }
  html_ = spansHtml();
  label_->setTextFormat(Qt::RichText);
  label_->setText(html_);
  Qt::TextInteractionFlags flags = Qt::NoTextInteraction;
  if (options_.selectable) flags |= Qt::TextSelectableByMouse;
  if (!links_.isEmpty()) flags |= Qt::LinksAccessibleByMouse;
  label_->setTextInteractionFlags(flags);
}

QString ItemSearchableText::spansHtml() const {
  int kept = 0;
  const QString shown = displayedText(&kept);
  // The cut-off part of an ellipsis text has no chunks: only what shows.
  QList<int> bounds{0, kept};
  // Every range edge becomes a cut, so style changes only at a cut. In a text of 15 characters
  // with a hit at 4–7 and a link at 4–11 the cuts are 0, 4, 7, 11 and 15. Edges past the kept part
  // collapse onto its end and vanish as duplicates.
  for (const auto& r : matches_) bounds << std::min(r.start, kept) << std::min(r.end, kept);
  for (const auto& r : links_) bounds << std::min(r.start, kept) << std::min(r.end, kept);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  ItemTextSearchController* controller = host_ ? host_->controller() : nullptr;
  const int active = controller ? controller->activeIndex() : 0;
  const bool ellipsis = options_.overflow == ItemTextOverflow::Ellipsis;
  const ItemTextStyle linkStyle = options_.linkStyle.value_or(options_.style);

  // pre-wrap keeps line breaks and runs of spaces, which HTML would otherwise fold.
  QString html = QStringLiteral("<p style=\"margin:0; white-space:pre-wrap\">");
  for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
    const int b = bounds[i];
    const int e = bounds[i + 1];
    if (b >= e) continue;
    // Testing the chunk's start is enough, because no range begins or ends inside a chunk.
    const auto contains = [b](const ItemTextMatchRange& r) { return r.start <= b && r.end > b; };
    const auto match = std::find_if(matches_.begin(), matches_.end(), contains);
    const auto link = std::find_if(links_.begin(), links_.end(), contains);
    QString css;
    if (link != links_.end()) {
      const QColor color = linkStyle.color.value_or(QColor::fromRgba(style::kAccent));
      css += QStringLiteral("color:%1;").arg(cssColor(color));
      css +=
          linkStyle.underline ? QStringLiteral("text-decoration:underline;") : QStringLiteral("text-decoration:none;");
      if (linkStyle.font) css += QStringLiteral("font-weight:%1;").arg(linkStyle.font->weight());
    }
    if (match != matches_.end()) {
      const int m = static_cast<int>(match - matches_.begin());
      const ItemSearchKey* key = ellipsis ? wholeKey_.get() : hitKeys_.value(m);
      // All hits of an ellipsis text share one key, so m tells them apart. Without a number from
      // the controller the claim's start is used: start 4 and m = 2 give 6.
      const int number = (controller ? controller->visualIndexOf(key, m) : std::nullopt).value_or(claimStart_ + m);
      css += QStringLiteral("background-color:%1;").arg(cssColor(itemSearchHitColor(number == active)));
    }
    QString chunk = text_.mid(b, e - b).toHtmlEscaped();
    if (!css.isEmpty()) chunk = QStringLiteral("<span style=\"%1\">%2</span>").arg(css, chunk);
    if (link != links_.end()) {
      // Escaped, the href never becomes markup; the label opens nothing itself.
      const QString href = linkHref(text_.mid(link->start, link->end - link->start));
      chunk = QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(href.toHtmlEscaped(), css, chunk);
    }
    html += chunk;
  }
  // What lies past the kept characters is the added ellipsis, which belongs to no hit or link.
  if (kept < shown.size()) html += shown.mid(kept).toHtmlEscaped();
  html += QStringLiteral("</p>");
  return html;
}

void ItemSearchableText::activateLink(int index) {
  if (index < 0 || index >= links_.size()) return;
  const auto& r = links_[index];
  const QString link = text_.mid(r.start, r.end - r.start);
  if (options_.linkAction) {
    options_.linkAction(link);
  } else {
    openLink(this, link);
  }
}

// Lays the shown text out again in a document of its own, set up like the label, and reads the
// hit's place there.
QRect ItemSearchableText::hitRect(int matchIndex) const {
  if (matchIndex < 0 || matchIndex >= matches_.size() || label_->width() <= 0) return {};
  QTextDocument doc;
  doc.setDefaultFont(label_->font());
  // A document has a margin by default, which would shift the result.
  doc.setDocumentMargin(0);
  if (rich_) {
    doc.setHtml(html_);
  } else {
    doc.setPlainText(label_->text());
  }
  const QRect content = label_->contentsRect();
  if (label_->wordWrap()) doc.setTextWidth(content.width());
  // A hit in the cut-off part starts beyond the shown text and is moved to its last position, at
  // the ellipsis.
  const int pos = std::min(matches_[matchIndex].start, std::max(0, doc.characterCount() - 1));
  const QTextBlock block = doc.findBlock(pos);
  QTextLayout* layout = block.layout();
  if (!layout) return {};
  doc.documentLayout()->blockBoundingRect(block);  // lays the block out
  const int inBlock = pos - block.position();
  const QTextLine line = layout->lineForTextPosition(inBlock);
  if (!line.isValid()) return {};
  const QPointF origin = layout->position();
  const qreal x = line.cursorToX(inBlock);
  // A hit that wraps is measured on its first line only.
  const int endInBlock = std::min(matches_[matchIndex].end - block.position(), line.textStart() + line.textLength());
  // At least one pixel wide, so the result is not empty.
  const qreal x2 = std::max(x + 1, line.cursorToX(endInBlock));
  const QRectF r(origin.x() + x, origin.y() + line.y(), x2 - x, line.height());
  // From the document to the label's contents, then to this widget's coordinates.
  return r.toAlignedRect().translated(label_->geometry().topLeft() + content.topLeft());
}

}  // namespace ostrel

#include "moc_item_searchable_text.cpp"
