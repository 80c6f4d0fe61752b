#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/item/fields/field_sealing.h"
#include "app/ui/generic/screen_nav_trail.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ostrel {

class SafeTextBrowser;

// One text field's value across the whole window, read as plain text,
// Markdown, HTML or JSON, and edited in a large editor. Save hands the new
// stored value (sealed again for a protected field) to `onUpdateValue`; the
// screen writes nothing else.
class FieldFullScreenViewerScreen : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString label;
    QString storedValue;  // the sealed form for a protected field
    bool passwordProtected = false;
    std::optional<QString> plainValue;  // a protected field's text when the opener knows it
    // The key the opener opened that text with; without it Save asks for the password.
    std::optional<FieldSealKey> sealKey;
    FieldSealing sealing;
    bool startInEditMode = false;
    // The field row's value update; without it the screen only reads.
    std::function<void(const QString&)> onUpdateValue;
    ScreenNavTrail navTrail;
  };

  explicit FieldFullScreenViewerScreen(Params params, QWidget* parent = nullptr);
  ~FieldFullScreenViewerScreen() override;

  QString text() const { return text_; }
  bool isEditMode() const { return editMode_; }
  bool isPasswordLocked() const;
  bool isDirty() const { return text_ != baseline_; }
  int selectedTab() const { return tab_; }
  void selectTab(int index);
  SafeTextBrowser* markdownView() const { return markdown_; }
  SafeTextBrowser* htmlView() const { return html_; }

  // The header toggle, Discard and Save, back and Esc.
  void toggleMode();
  QCoro::Task<> discardEdits();
  QCoro::Task<> unlockWithPassword();
  QCoro::Task<> save();
  QCoro::Task<> handleCloseOrPop();

 private:
  void setText(const QString& text);
  void refresh();
  void renderTab();
  QCoro::Task<bool> confirmDiscard();
  QCoro::Task<std::optional<OpenedFieldValue>> askFieldPassword();
  void close();

  Params params_;
  QString text_;
  QString baseline_;
  bool editMode_ = false;
  int tab_ = 0;
  bool rendered_ = false;

  QToolButton* modeToggle_;
  QWidget* toggleBalance_;
  QStackedWidget* body_;
  QWidget* lockedPanel_;
  QWidget* editCard_;
  QWidget* viewCard_;
  QPlainTextEdit* editor_;
  QButtonGroup* tabs_;
  QStackedWidget* renderings_;
  QPlainTextEdit* plain_;
  SafeTextBrowser* markdown_;
  SafeTextBrowser* html_;
  QPlainTextEdit* json_;
  QWidget* footer_;
};

// Pushes the viewer over the current page; completes when it closes.
QCoro::Task<> showFieldFullScreenViewer(QWidget* context, FieldFullScreenViewerScreen::Params params);

}  // namespace ostrel
