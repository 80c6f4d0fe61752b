#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "core/crypto/os_random.h"
#include "core/settings/secure_virtual_keyboard_prefs.h"

class QButtonGroup;
class QHBoxLayout;
class QLineEdit;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace ostrel {

class KeyCap;

// Key sizes of one build, from the longest row and the width inside the panel.
struct KeyboardMetrics {
  qreal keyWidth = 36;
  qreal keyHeight = 40;
  qreal wideKeyWidth = 56;
  qreal fontSize = 16;
  qreal iconSize = 18;

  static KeyboardMetrics forWidth(int keysInLongestRow, qreal width);
};

// Types a secret by clicks on keys drawn in the window, so neither the
// system's text input nor anything watching key events sees the keystrokes.
// It edits the text and caret of an existing field, never takes the focus,
// and only asks to be closed; whoever shows it removes it.
class SecureVirtualKeyboard : public QFrame {
  Q_OBJECT
 public:
  enum class Page { letters, numbers, symbols };
  using Rows = std::vector<QString>;  // each row a string of one-character keys

  struct Callbacks {
    std::function<void()> onChanged;  // after every edit made by the keyboard
    std::function<void()> onEnter;
    std::function<void()> onClose;  // close button, Enter, idle time-out
  };

  static constexpr int kIdleCloseMs = 30000;
  static constexpr int kMaxPanelWidth = 520;
  static constexpr int kFlashMs = 90;

  SecureVirtualKeyboard(QLineEdit* controller, Callbacks callbacks, QWidget* parent = nullptr);
  ~SecureVirtualKeyboard() override;

  static const Rows& standardRows(Page page);

  SecureVirtualKeyboardLayoutMode layoutMode() const { return layoutMode_; }
  Page page() const { return page_; }
  bool capsOn() const { return caps_; }
  bool previewObscured() const { return obscured_; }
  // The keys each page shows now, standard or shuffled.
  const Rows& rows(Page page) const { return rows_[static_cast<int>(page)]; }
  const KeyboardMetrics& metrics() const { return metrics_; }
  // The panel's height at a given width (the overlay sizes the panel with it).
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  // How far the key-press flash has run, 0 when nothing is drawn.
  qreal flashValue() const { return flash_; }

  // How long the keyboard stays open without a counted action (30 s unless
  // changed); a running countdown starts again with the new length.
  void setIdleCloseInterval(int ms);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  class FlashLayer;
  QWidget* buildHeader();
  QWidget* buildInputPreview();
  QWidget* buildPageTabs();
  QWidget* buildKeyRows();
  QWidget* buildBottomRow();

  void applyShuffleForCurrentMode();
  Rows shuffleRows(const Rows& standard);
  void typeChar(const QString& character);
  void backspace();
  void afterKeyPress();
  void toggleCaps();
  void enter();
  void clearAll();
  void togglePreview();
  void setPage(Page page);
  void setLayoutMode(SecureVirtualKeyboardLayoutMode mode);
  void kickAutoCloseTimer();
  void flash();
  void requestClose();

  void refreshKeys();
  void refreshPreview();
  void refreshChrome();
  void applyMetrics(int panelWidth);

  QPointer<QLineEdit> controller_;
  Callbacks callbacks_;
  SecureVirtualKeyboardLayoutMode layoutMode_ = SecureVirtualKeyboardLayoutMode::fixed;
  Page page_ = Page::letters;
  bool caps_ = false;
  bool obscured_ = true;
  bool closed_ = false;
  std::array<Rows, 3> rows_;
  KeyboardMetrics metrics_;
  int idleCloseMs_ = kIdleCloseMs;
  qreal flash_ = 0;
  OsRandom random_;

  QWidget* flashLayer_ = nullptr;
  QTimer* idleTimer_ = nullptr;
  QVariantAnimation* flashCtrl_ = nullptr;
  QLineEdit* preview_ = nullptr;
  QToolButton* previewToggle_ = nullptr;
  QToolButton* clearAll_ = nullptr;
  std::array<QToolButton*, 3> modeButtons_{};
  std::array<QToolButton*, 3> tabs_{};
  std::vector<std::vector<KeyCap*>> keyRows_;
  std::vector<QWidget*> rowBoxes_;
  KeyCap* capsKey_ = nullptr;
  QWidget* capsSpacer_ = nullptr;
  KeyCap* space_ = nullptr;
  KeyCap* enter_ = nullptr;
  KeyCap* backspace_ = nullptr;
  QToolButton* closeButton_ = nullptr;
};

// One key of the on-screen keyboard: a character, a label or a glyph. It
// never takes the focus and looks the same hovered, pressed or idle, so the
// screen never shows which key was pressed.
class KeyCap : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { plain, highlighted, accent };
  explicit KeyCap(QWidget* parent = nullptr);

  // The character the key types (empty for function keys).
  QString keyText() const { return keyText_; }
  void setKey(const QString& character, const QString& shown);
  void setGlyph(const QString& materialName);
  void setKind(Kind kind);
  void setFontPixelSize(qreal size);
  void setGlyphSize(qreal size);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString keyText_;
  QString glyph_;
  Kind kind_ = Kind::plain;
  qreal fontSize_ = 16;
  qreal glyphSize_ = 18;
};

}  // namespace ostrel
