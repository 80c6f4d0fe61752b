#pragma once

// What the rights screens share: the "No users defined" dialog, the centred
// body column, the footer buttons, and the frame every rights screen is
// built in (title, trail, back, and a body that shows a progress ring while
// it loads, the content, or why the content cannot be shown).

#include <QAbstractButton>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/widgets/choice_dropdown.h"

class QStackedWidget;
class QLabel;
class QPushButton;

namespace ostrel {

class AppLocalizations;
class Error;
class AppLogoScreenTitle;
class OstrelSwitch;
class OstrelTextField;

// True only for "Manage users"; Cancel, a tap outside or Esc give false.
QCoro::Task<bool> showNoUsersDefinedDialog(QWidget* context);

// The common dialog with a title icon (none for an empty glyph), a title, a
// body and two buttons: true for confirm, false for cancel, none when it is
// dismissed (only possible when barrierDismissible).
struct RightsQuestion {
  QString glyph;
  QColor iconColor;
  QString title;
  QString body;
  QString cancelLabel;
  QString confirmLabel;
  QString objectName;
  bool barrierDismissible = true;
  // A removal: the confirm button takes the danger colour, not the accent.
  bool destructive = false;
};
QCoro::Task<std::optional<bool>> showRightsQuestion(QWidget* context, RightsQuestion question);

// The column centred and at most 600 px wide.
QWidget* rightsScreenBody(QWidget* column);
// One outlined "Close" button that pops the top page of its navigator.
QList<QAbstractButton*> rightsScreenCloseFooter(const QWidget* context);
// [primary, Close].
QList<QAbstractButton*> rightsScreenFooters(const QWidget* context, QAbstractButton* primary);
// A full-width footer button with a material icon, "filled" or "outlined".
QPushButton* rightsFooterButton(const QString& glyph, const QString& label, const QString& kind,
                                const QString& objectName);

// A tappable row of a rights card: a leading icon box, the title (14 px,
// weight 500 unless given), a subtitle when not empty, a chevron.
class RightsNavRow : public QAbstractButton {
  Q_OBJECT
 public:
  RightsNavRow(QWidget* leading, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  QString title() const;
  QString subtitle() const;
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* subtitle_;
};

// The rows in one section card, 1 px dividers between them indented 72 px.
QWidget* rightsCard(const QWidget* context, const QList<QWidget*>& rows, int dividerIndent = 72);
// The screen header: the icon, 12 px, the title (16 px, weight 600) and the
// subtitle under it when not empty.
QWidget* rightsHeader(QWidget* icon, const QString& title, const QString& subtitle);
// A scrolling column in the rights body look (transparent, 16 px sides).
QWidget* rightsScrollingColumn(QWidget* column, QMargins margins = {16, 8, 16, 16});

// A card holding the children in a column, 20 px inside its edge.
QWidget* rightsFormCard(const QWidget* context, const QList<QWidget*>& children, int spacing = 12);
// A text field with the standard decoration and a grey prefix icon; with
// maxLines above 1 it wraps and grows up to that many lines.
OstrelTextField* rightsTextField(const QString& prefixGlyph, const QString& label, int maxLines = 1);

// A title (14 px, weight 500), an optional subtitle and a switch.
class RightsSwitchRow : public QWidget {
  Q_OBJECT
 public:
  RightsSwitchRow(const QString& title, const QString& subtitle, bool on, std::function<void(bool)> onToggled,
                  QWidget* parent = nullptr);
  OstrelSwitch* toggle() const { return switch_; }

 private:
  OstrelSwitch* switch_;
};

// A drop-down of values, each shown with the same icon.
class RightsDropdown : public ChoiceDropdown {
  Q_OBJECT
 public:
  RightsDropdown(const QString& glyph, const QList<Choice>& choices, const QVariant& current,
                 std::function<void(const QVariant&)> onChosen, QWidget* parent = nullptr);
};

// Pops the top page of the navigator nearest to the widget, when that page
// is the one that holds it.
void popRightsPage(QWidget* page);

// The frame of a rights screen. The texts are the caller's language: the
// page is built before it joins a window. When the window's language changes
// the frame takes it, gives itself the new title and calls retranslate().
class RightsScreenFrame : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString title;
    int titleLines = 1;
    ScreenNavTrail trail;
    QList<QAbstractButton*> footerButtons;
    // The title again in another language; none keeps `title`.
    std::function<QString(const AppLocalizations&)> titleIn;
  };
  RightsScreenFrame(const AppLocalizations& texts, Params params, QWidget* parent = nullptr);

  const AppLocalizations& texts() const { return *texts_; }
  bool isLoading() const;
  // The progress ring in place of the content.
  void showLoading();
  // The content (the frame takes it, and drops the one shown before).
  void showContent(QWidget* content);
  // Why there is nothing to show: the message in an error panel.
  void showError(const QString& message);
  // The same for a failed load of the vault's rights; where its rights,
  // policy or sync history file is there but does not read (sealed on
  // another device, its key lost), the panel offers the way out: after a
  // confirmation that says what is lost, the file is set aside and `reload`
  // runs.
  void showLoadError(const Error& error, std::filesystem::path vaultPath, std::function<void()> reload);
  QWidget* content() const { return content_; }

 protected:
  void changeEvent(QEvent* event) override;
  // The screen's own texts in the language texts() now gives; screens built
  // from loaded data draw their content again.
  virtual void retranslate() {}

 private:
  void dropContent();
  QCoro::Task<> setAsideUnreadable();

  const AppLocalizations* texts_;
  std::function<QString(const AppLocalizations&)> titleIn_;
  AppLogoScreenTitle* title_ = nullptr;
  QStackedWidget* stack_;
  QWidget* loading_;
  QWidget* errorPage_;
  QLabel* errorText_;
  QPushButton* setAside_;
  std::filesystem::path setAsidePath_;
  // The sync history, or else the rights and the policy.
  bool setAsideHistory_ = false;
  std::function<void()> afterSetAside_;
  QPointer<QWidget> content_;
};

}  // namespace ostrel
