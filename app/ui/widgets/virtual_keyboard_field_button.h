#pragma once

#include <QPointer>
#include <QToolButton>
#include <functional>

class QLineEdit;

namespace ostrel {

class SecureKeyboardOverlay;
class SecureVirtualKeyboard;

struct VirtualKeyboardFieldOptions {
  bool enabled = true;
  std::function<void()> onChanged;  // after each keyboard edit
  std::function<void()> onSubmit;   // the keyboard's Enter (before it closes)
};

// The suffix button of a password field that shows and hides the secure
// on-screen keyboard for that field. While the keyboard shows, its hide
// callback is on the dismissal stack, so Esc closes it before anything else.
class VirtualKeyboardFieldButton : public QToolButton {
  Q_OBJECT
 public:
  using Options = VirtualKeyboardFieldOptions;

  explicit VirtualKeyboardFieldButton(QLineEdit* controller, Options options = {}, QWidget* parent = nullptr);
  ~VirtualKeyboardFieldButton() override;

  bool isKeyboardShowing() const { return !overlay_.isNull(); }
  // The keyboard while it shows, else none.
  SecureVirtualKeyboard* keyboard() const;

  void toggleKeyboard();
  void showKeyboard();
  void hideKeyboard();

 protected:
  // The row variant of the item editor: smaller, no change or Enter callbacks.
  struct RowVariant {};
  VirtualKeyboardFieldButton(RowVariant, QLineEdit* controller, QWidget* parent);

 private:
  void init();

  QPointer<QLineEdit> controller_;
  Options options_;
  QPointer<SecureKeyboardOverlay> overlay_;
};

// The same button for the field rows of the item editor.
class VirtualKeyboardFieldRowButton : public VirtualKeyboardFieldButton {
  Q_OBJECT
 public:
  explicit VirtualKeyboardFieldRowButton(QLineEdit* controller, QWidget* parent = nullptr);
};

// Above the screen while a keyboard shows: a layer over the whole window that
// closes the keyboard when clicked, and the keyboard at its bottom centre.
class SecureKeyboardOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kEdgeMargin = 16;

  SecureKeyboardOverlay(QLineEdit* controller, std::function<void()> onChanged, std::function<void()> onEnter,
                        std::function<void()> onClose);
  SecureVirtualKeyboard* keyboard() const { return keyboard_; }

 protected:
  void mousePressEvent(class QMouseEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeKeyboard();
  SecureVirtualKeyboard* keyboard_;
  std::function<void()> onClose_;
};

}  // namespace ostrel
