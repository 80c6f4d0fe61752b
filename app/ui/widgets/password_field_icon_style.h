#pragma once

#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "app/ui/widgets/ostrel_styles.h"

class QLabel;

namespace ostrel {

// Shows or hides a password field's text: an open eye while the text is hidden.
class PasswordFieldVisibilityToggle : public QToolButton {
  Q_OBJECT
 public:
  PasswordFieldVisibilityToggle(bool obscured, std::function<void()> onToggleVisibility,
                                const QWidget* context = nullptr, QWidget* parent = nullptr);
  bool obscured() const { return obscured_; }
  void setObscured(bool obscured);

 private:
  bool obscured_;
  QString showText_;
  QString hideText_;
};

// What stands in front of a password field's text: the show/hide toggle when
// the field offers one, the "Clear" button while the field is not empty, else
// a lock icon. It updates in place, so the toggle keeps the focus.
class PasswordFieldPrefix : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString lockIcon = QStringLiteral("lock_outline");
    bool obscured = true;
    std::function<void()> onToggleVisibility;  // none: no toggle
  };
  PasswordFieldPrefix(const QWidget* context, bool showClear, std::function<void()> onClear, Options options);

  void setShowClear(bool show);
  void setObscured(bool obscured);
  PasswordFieldVisibilityToggle* toggle() const { return toggle_; }
  QToolButton* clearButton() const { return clear_; }

 private:
  void refresh();
  PasswordFieldVisibilityToggle* toggle_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* lock_ = nullptr;
  bool showClear_;
};

// The look shared by every password-field button.
class PasswordFieldIconStyle {
 public:
  static constexpr QRgb kIconColor = style::kGlyph;
  static constexpr int kIconSize = 22;
  static constexpr QSize kBoxSize{36, 40};

  // A compact icon button in a 36 x 40 box; without a callback it is disabled.
  static QToolButton* iconButton(const QString& glyph, std::function<void()> onPressed, const QString& tooltip);
  // A row just as wide as its buttons, for a field's suffix.
  static QWidget* suffixRow(const QList<QWidget*>& buttons);
  static PasswordFieldPrefix* prefix(const QWidget* context, bool showClear, std::function<void()> onClear,
                                     PasswordFieldPrefix::Options options = {});
  // Gives a button the icon button look (used by buttons that are their own class).
  static void applyLook(QToolButton* button, const QString& glyph, int iconSize = kIconSize, QSize box = kBoxSize);
};

}  // namespace ostrel
