#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/settings/settings.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTextEdit;
class QVBoxLayout;

namespace ostrel {

class OstrelCheckBox;
class PasswordStrengthMeter;

// The generator dialog: three tabs (password, passphrase, PIN), each with a
// fresh random preview. The chosen text when Apply is pressed (possibly
// empty), none on Cancel or dismissal. The options are the generator fields
// of the current settings record, edited in place; Apply and Cancel save
// them, a dismissal leaves them in memory only.
QCoro::Task<std::optional<QString>> showPasswordGenDlg(QWidget* context);

// The dialog's tabs; showPasswordGenDlg puts them into the standard dialog
// with the title row and the Cancel and Apply buttons.
class PasswordGenDialog : public QWidget {
  Q_OBJECT
 public:
  enum Tab { passwordTab = 0, passphraseTab = 1, pinTab = 2 };

  // Takes the settings record to edit (the service's own, shared) and clamps
  // its generator fields to the ranges the dialog offers.
  PasswordGenDialog(std::shared_ptr<Settings> settings, QWidget* context);
  ~PasswordGenDialog() override;

  int activeTab() const;
  // Cancel and Apply, for the dialog's action row.
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }
  QString applyResultForActiveTab() const;

  // Sizes the dialog for a window of that size (narrow windows below 600 px).
  void fitTo(QSize window);

  static constexpr int kNarrowWidth = 600;
  static constexpr int kMaxPasswordLength = 48;

 private:
  struct TabPage {
    QWidget* page;
    QVBoxLayout* column;
  };
  // A tab's page starting with its preview row.
  TabPage tabPage(QTextEdit*& preview, const QString& kind, bool spaced, int maxLines,
                  const std::function<void()>& regenerate);
  // A drop-down of the numbers first..last that writes `setting`, then calls `changed`.
  QComboBox* numberChoice(int first, int last, int& setting, const std::function<void()>& changed);
  QWidget* buildPasswordTab();
  QWidget* buildPassphraseTab();
  QWidget* buildPinTab();
  QWidget* previewRow(QTextEdit* preview, const QString& kind, int maxLines, const std::function<void()>& regenerate);
  OstrelCheckBox* addSwitch(QBoxLayout* layout, const QString& name, const QString& title, const QString& subtitle,
                            bool checked, const std::function<void(bool)>& onToggle);
  void rebuildMinSpecialChoices();
  void updatePunctuationLabel();
  void setPreview(QTextEdit* preview, const QString& text);

  void regeneratePreview();
  void regeneratePassphrase();
  void regeneratePin();
  void saveAndPop(std::optional<QString> result);

  std::shared_ptr<Settings> settings_;
  QPointer<QWidget> opener_;
  QWidget* tabArea_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QTextEdit* passwordPreview_ = nullptr;
  QTextEdit* passphrasePreview_ = nullptr;
  QTextEdit* pinPreview_ = nullptr;
  PasswordStrengthMeter* meter_ = nullptr;
  OstrelCheckBox* punctuationSwitch_ = nullptr;
  QComboBox* lengthChoice_ = nullptr;
  QComboBox* minSpecialChoice_ = nullptr;
  QGridLayout* lengthRow_ = nullptr;
  QWidget* lengthBox_ = nullptr;
  QWidget* minSpecialBox_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace ostrel
