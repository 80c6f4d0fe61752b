#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/generic/screen_nav_trail.h"

class QAbstractScrollArea;
class QKeyEvent;
class QToolButton;

namespace ostrel {

class AppLocalizations;

// Whether the window of `context` is wide enough (904 px) for the shell's
// side panel instead of a drawer.
bool appShellUsesSidePanelOf(const QWidget* context);
// "Back (Esc to close)", or the French text when French is active.
QString secondaryScreenBackTooltip(const AppLocalizations* texts);

// The usual title view of a header: the text centred, elided after maxLines.
class AppLogoScreenTitle : public QWidget {
  Q_OBJECT
 public:
  explicit AppLogoScreenTitle(QString title, int maxLines = 1, QWidget* parent = nullptr);
  QString title() const { return title_; }
  // For screens built before they know their window's language.
  void setTitle(const QString& title);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  int maxLines_;
};

// The frame of every full-window secondary screen: a header with a centred
// title and one leading button (menu or back), an optional breadcrumb, the
// body and an optional footer. Plain Esc, when nothing nearer takes it,
// presses the footer's dismissing button (setFooterButtonDismisses) or else
// goes back.
class SecondaryScreenScaffold : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QWidget* title = nullptr;  // required
    QWidget* body = nullptr;   // required
    std::optional<QColor> backgroundColor;
    std::optional<ScreenNavTrail> navTrail;
    std::function<void()> onBack;
    std::function<void()> onMenu;
    QWidget* footer = nullptr;              // already a SecondaryScreenFooterChrome
    QList<QAbstractButton*> footerButtons;  // a pinned footer, when no footer is given
  };

  explicit SecondaryScreenScaffold(Params params, QWidget* parent = nullptr);

  // The frame of a screen shown either as a shell section (the menu button
  // opens the drawer) or as a pushed page (the back button runs onBack); the
  // body scrolls on the secondary-screen background.
  static SecondaryScreenScaffold* forSectionOrPage(QWidget* screen, QWidget* title, QWidget* body, bool embedded,
                                                   std::function<void()> onBack);

  // The leading button shown now, or none.
  QToolButton* leadingButton() const;
  // Whether the body's content is scrolled under the header, which then
  // casts its shadow.
  bool headerScrolledUnder() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool onKey(QKeyEvent* event);
  bool mayHandleEscape() const;
  std::function<void()> escapeAction() const;
  void updateLeading();
  void watchScrollables();
  void updateHeaderShadow();

  Params params_;
  QToolButton* menuButton_;
  QToolButton* backButton_;
  QWidget* header_;
  QWidget* headerShadow_;
  QList<QPointer<QAbstractScrollArea>> scrollables_;
};

}  // namespace ostrel
