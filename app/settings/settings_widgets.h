#pragma once

// The pieces the settings screens are made of: section cards with an icon
// tile and a title, descriptions, switch rows, text fields and the styled
// drop-downs.

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/ostrel_styles.h"

class QLabel;

namespace ostrel {

class OstrelSwitch;
class OstrelTextField;

namespace settings_ui {

// A card (the shared card shell) holding the children in a column, 20 px
// inside its edge.
QWidget* sectionCard(const QWidget* context, const QList<QWidget*>& children, int spacing = 12);
// A 24 px icon on a rounded tile; accent on a light accent tint by default.
QWidget* sectionIcon(const QString& glyph, QColor color = QColor::fromRgba(style::kAccent),
                     QColor background = QColor::fromRgba(style::kAccentTint));
// The icon tile, 12 px, and the title in 16 px weight 600.
QWidget* titleRow(const QString& glyph, const QString& title, QColor color = QColor::fromRgba(style::kAccent),
                  QColor background = QColor::fromRgba(style::kAccentTint), QColor titleColor = QColor());
// A description under a title: 13 px, secondary colour, wrapping.
QLabel* description(const QString& text);
// A small italic note.
QLabel* note(const QString& text);
// A text field with the standard decoration and an optional prefix icon.
OstrelTextField* textField(const QString& prefixGlyph, const QString& label, const QString& hint);

// A card for what cannot be undone: a light-red border on a very light red
// background, a dark-red warning tile and title, the sentence in dark red, then
// a full-width red button with a delete-forever icon (named buttonName),
// its text shown as written (it may name a vault).
QWidget* dangerZone(const QString& objectName, const QString& title, const QString& text, const QString& buttonText,
                    const char* buttonName, std::function<void()> onPressed);

// A row with a title (14 px, weight 500), an optional subtitle and a switch.
class SwitchRow : public QWidget {
  Q_OBJECT
 public:
  SwitchRow(const QString& title, const QString& subtitle, bool on, std::function<void(bool)> onToggled);
  OstrelSwitch* toggle() const { return switch_; }

 private:
  OstrelSwitch* switch_;
};

// One choice of a drop-down: its value, label and icon in the open list.
using DropdownChoice = ChoiceDropdown::Choice;

// A drop-down filling its card: the closed field shows the plain label of the
// current value; the open list (52 px rows) shows each choice's icon tile and
// label, the current one bold with a check mark.
class Dropdown : public ChoiceDropdown {
  Q_OBJECT
 public:
  Dropdown(const QString& prefixGlyph, const QList<DropdownChoice>& choices, const QVariant& current,
           std::function<void(const QVariant&)> onChosen);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString prefixGlyph_;
};

}  // namespace settings_ui
}  // namespace ostrel
