/*
 * Edits a list field as free text, with a drop-down of predefined values when there are some.
 * Typing reaches the owner through the input's change callback, while a pick in the menu sets the
 * text and then reports the value itself. New inputs flow the other way and change the text
 * silently; both silent paths raise suppress_ around setText. The button is made again when the
 * predefined values differ, and its menu is built at each click from the values held at that
 * moment.
 */
#include "app/item/fields/field_list_modify_mode.h"

#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "app/item/field_row_controls.h"
#include "app/item/fields/field_value_input.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {

FieldListModifyMode::FieldListModifyMode(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("fieldListModifyMode"));
  auto [column, header] = makeFieldEditorFrame(this, params_.label, params_.mode, &params_.onEditLabel);
  header_ = header;
  input_ = new FieldValueInput(params_.multiline);
  input_->setHint(params_.hint);
  input_->setText(params_.value);
  column->addWidget(input_);
  column->addStretch(1);
  rebuildPresetButton();
  // Attached after the first text, so loading the value reports nothing.
  input_->setOnChanged([this] { onValueChanged(); });
}

void FieldListModifyMode::updateInputs(Params params) {
  // Kept before params_ is overwritten, since the comparisons below need the old inputs.
  const QString previous = params_.value;
  const QStringList previousValues = params_.values;
  params_ = std::move(params);
  header_->setLabel(params_.label);
  input_->setHint(params_.hint);
  if (params_.values != previousValues) rebuildPresetButton();
  // The text is replaced only when the owner's value really changed and differs from what is on
  // screen. After typing "ab" the owner hands "ab" back, which equals the text, so setText is
  // skipped; an update that changes only the label leaves the text alone too.
  if (params_.value != previous && params_.value != input_->text()) {
    suppress_ = true;
    input_->setText(params_.value);
    suppress_ = false;
  }
}

QString FieldListModifyMode::text() const { return input_->text(); }

void FieldListModifyMode::onValueChanged() {
  if (suppress_) return;
  if (params_.onUpdateValue) params_.onUpdateValue(input_->text());
}

void FieldListModifyMode::applyPreset(const QString& value) {
  // Without the flag, setText would come back through onValueChanged and the pick would be
  // reported twice.
  suppress_ = true;
  input_->setText(value);
  suppress_ = false;
  // Reported even when it equals the text; the row drops an unchanged value.
  if (params_.onUpdateValue) params_.onUpdateValue(value);
}

namespace {

// Under the button, its right edge under the button's (the menu is as wide as
// the field, which ends at the button), and above the button where the
// window has no room below: a menu never passes the window's edges.
QPoint presetMenuPosition(const QMenu* menu, const QWidget* button) {
  const QWidget* window = button->window();
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  const QSize size = menu->sizeHint();
  QPoint at = button->mapToGlobal(QPoint(button->width() - size.width(), button->height()));
  // QRect::right() is left + width - 1, hence the + 1. In a window from 0 to 400 a menu 250 wide
  // can start at 150 at most; one wider than the window starts at its left edge.
  at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
  if (at.y() + size.height() > area.bottom() + 1) {
    const int above = button->mapToGlobal(QPoint(0, 0)).y() - size.height();
    // Above the button if the menu fits there, otherwise against the window's bottom edge, but
    // never higher than its top.
    at.setY(std::max(area.top(), above >= area.top() ? above : area.bottom() + 1 - size.height()));
  }
  return at;
}

}  // namespace

QMenu* FieldListModifyMode::buildPresetMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("fieldListPresetMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QFontMetrics metrics(menu->font());
  const int widest = std::max(input_->width(), 200);
  for (const QString& value : std::as_const(params_.values)) {
    // One line each, cut with an ellipsis; the full value is applied.
    QString shown = value;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown = metrics.elidedText(shown, Qt::ElideRight, widest);
    // Doubled only after the cut, so the extra ampersands neither count in the width nor get
    // split. Qt reads a single one as a mnemonic mark; "A&&B" is shown as "A&B".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = menu->addAction(shown);
    // The value is captured by copy, so an open menu still applies the right one after
    // params_.values is replaced.
    connect(action, &QAction::triggered, this, [this, value] { applyPreset(value); });
  }
  return menu;
}

void FieldListModifyMode::rebuildPresetButton() {
  // Reset first, so that presetButton() gives null when the list has become empty.
  presetButton_ = nullptr;
  if (params_.values.isEmpty()) {
    input_->setButtons({});
    return;
  }
  presetButton_ = new FieldRowButton(
      QString(), QStringLiteral("arrow_drop_down"),
      [this] {
        QMenu* menu = buildPresetMenu();
        FieldRowButton* button = presetButton_;
        menu->popup(button != nullptr ? presetMenuPosition(menu, button) : QCursor::pos());
      },
      QColor::fromRgba(style::kBodyInk));
  presetButton_->setObjectName(QStringLiteral("fieldListPresetButton"));
  FieldRowButton* button = presetButton_;
  applyTextsWhenPolished(button, [button](const AppLocalizations& texts) {
    button->setToolTip(texts.chooseListPreset());
    button->setAccessibleName(texts.chooseListPreset());
  });
  input_->setButtons({presetButton_});
}

}  // namespace ostrel

#include "moc_field_list_modify_mode.cpp"
