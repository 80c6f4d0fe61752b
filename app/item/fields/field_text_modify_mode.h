#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/item/fields/field_sealing.h"
#include "app/item/item_open_mode.h"

namespace ostrel {

class FieldEditableLabelHeader;
class FieldValueInput;

// The editor of a text field. Hidden fields get the password generator and
// the on-screen keyboard; multiline ones a taller input and the full-screen
// editor. A password-protected field starts locked: once opened with its
// password, every change is sealed again under the key of that unlock before
// it is reported, so the plaintext never leaves this editor.
class FieldTextModifyMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString value;  // for a protected field the sealed text
    QString label;
    QString hint;
    ItemOpenMode mode = ItemOpenMode::edit;
    bool hidden = false;
    bool multiline = false;
    bool passwordProtected = false;
    bool sshPrivateKey = false;
    std::function<void()> onEditLabel;
    std::function<void(const QString&)> onUpdateValue;
    FieldSealing sealing;
  };

  explicit FieldTextModifyMode(Params params, QWidget* parent = nullptr);
  ~FieldTextModifyMode() override;

  // The row's new inputs after it stored a value or changed the settings.
  void updateInputs(Params params);

  // The text being edited (a protected field's plaintext while unlocked).
  QString text() const;
  bool isLocked() const { return params_.passwordProtected && !sealKey_; }
  bool isUnlocked() const { return sealKey_.has_value(); }
  // A hidden value that the input masks until the user shows it.
  bool masksValue() const { return params_.hidden && !params_.passwordProtected && !params_.multiline; }
  FieldValueInput* input() const { return input_; }
  FieldValueInput* lockedBox() const { return lockedBox_; }
  // The buttons at the end of the input, by object name, in their order.
  QStringList buttonNames() const;

  QCoro::Task<> unlockField();
  void lockField();
  QCoro::Task<> changeFieldPassword();
  QCoro::Task<> generatePassword();
  QCoro::Task<> openFullScreenEditor();

 private:
  void onValueChanged();
  void sealFailed();
  void setTextSilently(const QString& text);
  void clearTextSilently();
  void dropUnlock();
  void redraw();
  void rebuildInput();

  Params params_;
  bool suppress_ = false;
  // A hidden one-line value is masked, as every password input is, until shown.
  bool valueRevealed_ = false;
  int buttonsKind_ = -1;
  const class AppLocalizations* texts_ = nullptr;
  std::optional<FieldSealKey> sealKey_;  // while a protected field is open

  FieldEditableLabelHeader* header_;
  FieldValueInput* input_ = nullptr;
  FieldValueInput* lockedBox_ = nullptr;
};

}  // namespace ostrel
