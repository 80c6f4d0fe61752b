#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class ElidingLabel;
class OstrelSoftIconButton;

// A glyph on an optional rounded background, for the search box's controls.
class SearchBoxGlyphButton : public QAbstractButton {
  Q_OBJECT
 public:
  SearchBoxGlyphButton(QSize box, int glyphSize, QWidget* parent = nullptr);
  void setGlyph(const QString& glyph, const QColor& color);
  void setBackground(const QColor& color) {
    background_ = color;
    update();
  }
  const QString& glyph() const { return glyph_; }
  QSize sizeHint() const override { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize box_;
  int glyphSize_;
  QString glyph_;
  QColor color_;
  QColor background_;
};

// The top of the tree pane: on narrow windows the button that opens the
// shell's drawer, the logo and the product title, then the search box with
// its clear button and, once something was searched, the recent-searches
// button. It shows what the main screen tells it and reports presses.
class TreePaneHeader : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void()> onOpenDrawer;
    std::function<void()> onClear;
    std::function<void()> onToggleRecentSearches;
  };
  struct Look {
    bool hasText = false;
    bool hasHistory = false;
    bool menuOpen = false;
    bool showMenuButton = false;
  };

  explicit TreePaneHeader(Callbacks callbacks, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return field_; }
  // The rounded box around the field, where the recent searches open.
  QWidget* searchBox() const { return box_; }
  SearchBoxGlyphButton* leadingButton() const { return leading_; }
  SearchBoxGlyphButton* historyButton() const { return history_; }
  OstrelSoftIconButton* menuButton() const { return menuButton_; }

  void setLook(const Look& look);
  // The texts of the window's language.
  void retranslate();

 private:
  Callbacks callbacks_;
  Look look_;
  OstrelSoftIconButton* menuButton_;
  QWidget* menuGap_;
  QLabel* logo_;
  QWidget* logoGap_;
  ElidingLabel* title_;
  QWidget* box_;
  SearchBoxGlyphButton* leading_;
  QLineEdit* field_;
  SearchBoxGlyphButton* history_;
  QWidget* historyGap_;
  QWidget* emptyTrailing_;
};

// The recent search terms, newest first, in a panel that drops below the
// search box. It takes no focus from the field: the field keeps typing and
// Escape, and a press anywhere outside the panel and `keepOpenOn` closes it.
class RecentSearchesMenu : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxHeight = 320;
  static constexpr int kOffset = 6;

  RecentSearchesMenu(std::function<void(const QString&)> onChosen, std::function<void()> onClosed, QWidget* parent);
  ~RecentSearchesMenu() override;

  // Opens under the anchor's bottom-left corner, as wide as the anchor.
  void open(QWidget* anchor, QWidget* keepOpenOn, const std::vector<std::string>& terms);
  void close();
  bool isOpen() const { return isVisible(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild(const std::vector<std::string>& terms);

  std::function<void(const QString&)> onChosen_;
  std::function<void()> onClosed_;
  QPointer<QWidget> keepOpenOn_;
  QWidget* panel_ = nullptr;
  QVBoxLayout* entries_ = nullptr;
};

}  // namespace ostrel
