#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/item/search/item_text_match.h"

class QLabel;

namespace ostrel {

class ItemTextSearchHost;
class ItemSearchKey;

// A font and colour for a text; unset parts come from the widget.
struct ItemTextStyle {
  std::optional<QFont> font;
  std::optional<QColor> color;
  bool underline = false;
};

enum class ItemTextOverflow { Clip, Ellipsis };

// Hit backgrounds: the accent at 45 %, the active hit at 85 %.
QColor itemSearchHitColor(bool active);

// A text of the item page that takes part in the in-item search. Inside an
// ItemTextSearchHost it paints the hits of the host's query, claims them and
// makes its links tappable; elsewhere, or without hits, it is plain text.
// The text is always shown as plain text: nothing in it is read as markup.
class ItemSearchableText : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    ItemTextStyle style;
    int maxLines = 0;  // 0: as many as the text needs
    ItemTextOverflow overflow = ItemTextOverflow::Clip;
    bool selectable = false;
    bool linkify = false;
    std::optional<ItemTextStyle> linkStyle;
    // Called with the whole link's text; by default the link opener.
    std::function<void(const QString&)> linkAction;
  };

  explicit ItemSearchableText(const QString& text, QWidget* parent = nullptr);
  ItemSearchableText(const QString& text, Options options, QWidget* parent = nullptr);
  ~ItemSearchableText() override;

  const QString& text() const { return text_; }
  void setText(const QString& text);
  const Options& options() const { return options_; }
  void setOptions(Options options);

  // The label that shows the text (alignment, size policy).
  QLabel* label() const { return label_; }

  // What the last redraw showed: the hits of the query, the link ranges made
  // tappable (only while hits are shown) and the host it claimed in.
  const QList<ItemTextMatchRange>& matches() const { return matches_; }
  const QList<ItemTextMatchRange>& links() const { return links_; }
  ItemTextSearchHost* host() const { return host_; }
  // The rich text last shown, or empty while the text is plain.
  QString renderedHtml() const;

  // Where hit matchIndex starts, in this widget's coordinates; empty while
  // not laid out.
  QRect hitRect(int matchIndex) const;

  // Opens link i of links() as a tap would.
  void activateLink(int index);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class ItemTextSearchHost;
  void detachFromHost();
  void findHost();
  void setHost(ItemTextSearchHost* host);
  void rebuild();
  void render();
  void showPlain();
  void syncKeys(int count);
  // The text as it fits (cut with an ellipsis on one line), and how much
  // of the original it keeps.
  QString displayedText(int* kept) const;
  QString spansHtml() const;
  void applyStyle();
  bool shownInHost() const;

  QString text_;
  Options options_;
  QLabel* label_;
  QPointer<ItemTextSearchHost> host_;
  std::unique_ptr<ItemSearchKey> wholeKey_;
  QList<ItemSearchKey*> hitKeys_;  // owned, one per hit unless elided
  QList<ItemTextMatchRange> matches_;
  QList<ItemTextMatchRange> links_;
  int claimStart_ = 0;
  bool rich_ = false;
  QString html_;
};

}  // namespace ostrel
