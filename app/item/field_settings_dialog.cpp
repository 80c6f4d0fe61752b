/*
 * Builds the form that edits a field's settings and runs it as a modal dialog. The form works on
 * its own copy of the settings: picking a mode or typing a name changes that copy at once, while
 * the pattern and list texts stay in their inputs until finalized() folds them in. Apply stores
 * the finalized record in a shared result and then closes the modal layer; Cancel closes it with
 * the result still empty. The opening coroutine moves the form's name field and buttons into the
 * dialog's title and action row, waits for the layer and returns that result.
 */
#include "app/item/field_settings_dialog.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/item/fitting_scroll_area.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_radio_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {

namespace {

using Mode = FieldSettingsMode;

constexpr int kContentWidth = 400;
// Caps the minimum height of the scroll area at this share of the window's height.
constexpr double kMaxHeightShare = 0.6;

// The texts are held as member function pointers, so the table can be static while the wording
// comes from the localizations of the moment the form is built.
struct ModeEntry {
  Mode mode;
  const char* name;
  const char* icon;
  QString (AppLocalizations::*title)() const;
  QString (AppLocalizations::*description)() const;
};
// The order here is the order on screen. The constructor makes the pattern slots and the list's
// slot only while walking these entries, and refresh() uses them unchecked, so plain, hidden and
// list must stay in the table, as must any mode that can be selected.
const ModeEntry kModes[] = {
    {Mode::plain, "fieldModePlain", "text_fields", &AppLocalizations::fieldModePlain,
     &AppLocalizations::fieldModePlainDescription},
    {Mode::hidden, "fieldModeHidden", "visibility_off", &AppLocalizations::fieldModeHidden,
     &AppLocalizations::fieldModeHiddenDescription},
    {Mode::passwordProtected, "fieldModeProtected", "enhanced_encryption", &AppLocalizations::fieldModeProtected,
     &AppLocalizations::fieldModeProtectedDescription},
    {Mode::multiline, "fieldModeMultiline", "article", &AppLocalizations::fieldModeMultiline,
     &AppLocalizations::fieldModeMultilineDescription},
    {Mode::list, "fieldModeList", "list", &AppLocalizations::fieldModeList,
     &AppLocalizations::fieldModeListDescription},
    {Mode::totp, "fieldModeTotp", "timer", &AppLocalizations::fieldModeTotp,
     &AppLocalizations::fieldModeTotpDescription},
};

QLabel* iconLabel(const QString& glyph, QColor color, int px) {
  auto* label = new QLabel();
  // Rendered at a pixel ratio of 2 and scaled into a px by px label, so the icon keeps its detail
  // on dense screens.
  label->setPixmap(materialGlyphPixmap(glyph, color, px, 2));
  label->setFixedSize(px, px);
  label->setScaledContents(true);
  return label;
}

// One option: icon, title and description, and the radio mark at the end;
// a click anywhere on it selects it.
class ModeRow : public QWidget {
 public:
  ModeRow(const ModeEntry& entry, const AppLocalizations& texts, QRadioButton* radio) : radio_(radio) {
    setObjectName(QString::fromLatin1(entry.name));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 0, 6);
    // Keeps a row from growing past its size hint; spare height goes to the stretch at the end of
    // the form.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    row->setSpacing(12);
    row->addWidget(iconLabel(QString::fromLatin1(entry.icon), QColor::fromRgba(style::kAccent), 22), 0, Qt::AlignTop);
    auto* textColumn = new QVBoxLayout();
    textColumn->setSpacing(2);
    auto* title = new QLabel((texts.*entry.title)());
    title->setTextFormat(Qt::PlainText);
    style::applyText(title, style::font(15, 500), QColor::fromRgba(style::kTitleInk));
    auto* description = new QLabel((texts.*entry.description)());
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    style::applyText(description, style::font(12), style::withOpacity(style::kBodyInk, 0.6));
    textColumn->addWidget(title);
    textColumn->addWidget(description);
    textColumn->addStretch(1);
    row->addLayout(textColumn, 1);
    radio->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("Radio"));
    row->addWidget(radio, 0, Qt::AlignVCenter);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the row selects nothing. click() is used because it makes the button group
    // emit idClicked, which setChecked() would not.
    if (rect().contains(event->position().toPoint())) radio_->click();
  }

 private:
  QRadioButton* radio_;
};

}  // namespace

// mode_ is computed from the member settings_, not from the parameter, which has been moved from
// by then. This relies on settings_ being declared before mode_ in the class.
TextFieldSettingsDialog::TextFieldSettingsDialog(const QWidget* context, FieldSettings settings, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      mode_(initialFieldSettingsMode(settings_)),
      result_(std::make_shared<std::optional<FieldSettings>>()) {
  setObjectName(QStringLiteral("textFieldSettingsDialog"));
  setFixedWidth(kContentWidth);
  const AppLocalizations& texts = appTextsOrEnglish(context);

  // Stays out of the form's own layout, as the two buttons below do: the code that opens the
  // dialog places them.
  name_ = new OstrelTextField(
      {.labelText = texts.fieldNameCaption(), .hintText = texts.fieldNameHint(), .fontPixelSize = 17});
  name_->setObjectName(QStringLiteral("fieldSettingsName"));
  QFont bold = name_->edit()->font();
  bold.setWeight(QFont::DemiBold);
  name_->edit()->setFont(bold);
  name_->edit()->setText(QString::fromStdString(settings_.label));

  pattern_ =
      new OstrelTextField({.labelText = texts.fieldTextPattern(),
                           .hintText = QStringLiteral("XXXX-XX-XXXX"),
                           .prefixIcon = iconLabel(QStringLiteral("pattern"), QColor::fromRgba(style::kHintInk), 18)});
  pattern_->setObjectName(QStringLiteral("fieldSettingsPattern"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(14);
  pattern_->edit()->setFont(mono);
  pattern_->edit()->setText(QString::fromStdString(settings_.textPattern.value_or("")));

  list_ = new QPlainTextEdit();
  useThinScrollBars(list_);
  list_->setObjectName(QStringLiteral("fieldSettingsList"));
  list_->setPlaceholderText(texts.fieldListHint());
  list_->setFont(style::font(14));
  {
    QStringList values;
    for (const std::string& value : settings_.values.value_or(std::vector<std::string>()))
      values << QString::fromStdString(value);
    list_->setPlainText(values.join(u'\n'));
  }
  // Room for 3 to 8 lines plus 16 px: with a line of 17 px the input is between 67 and 152 px
  // high.
  const int line = list_->fontMetrics().lineSpacing();
  list_->setMinimumHeight(3 * line + 16);
  list_->setMaximumHeight(8 * line + 16);
  list_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 4px; }")
                           .arg(style::qss(style::kHairline)));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pattern_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  group_ = new QButtonGroup(this);
  for (const ModeEntry& entry : kModes) {
    auto* radio = new OstrelRadioButton();
    // The enum value serves as the button id, so idClicked can be cast back to a mode and
    // refresh() can find the button of a mode.
    group_->addButton(radio, static_cast<int>(entry.mode));
    column->addWidget(new ModeRow(entry, texts, radio));
    if (entry.mode == Mode::plain || entry.mode == Mode::hidden) {
      // The one pattern input sits under whichever of the two is selected.
      auto* slot = new QWidget();
      auto* slotLayout = new QVBoxLayout(slot);
      // Lines up with the option's title above: 4 of row margin, 22 of icon and 12 of spacing make
      // 38.
      slotLayout->setContentsMargins(38, 0, 0, 8);
      slot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      patternSlots_[entry.mode == Mode::plain ? 0 : 1] = slot;
      column->addWidget(slot);
    }
    if (entry.mode == Mode::list) {
      auto* slot = new QWidget();
      slot->setObjectName(QStringLiteral("fieldSettingsListSlot"));
      auto* slotLayout = new QHBoxLayout(slot);
      slotLayout->setContentsMargins(38, 0, 0, 8);
      slotLayout->addWidget(iconLabel(QStringLiteral("list"), QColor::fromRgba(style::kHintInk), 18), 0, Qt::AlignTop);
      slotLayout->addWidget(list_, 1);
      column->addWidget(slot);
    }
  }

  column->addStretch(1);
  cancel_ = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "fieldSettingsCancel");
  apply_ = styledButton(texts.fieldSettingsApply(), ostrelPrimaryButtonStyle(), "fieldSettingsApply");
  // Setting the check mark from refresh() does not emit idClicked, so selectMode() is not entered
  // again.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { selectMode(static_cast<Mode>(id)); });
  // Connected after the first text is set, so filling the input does not run refresh() on a
  // half-built form.
  connect(name_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    settings_.label = text.toStdString();
    refresh();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (auto* layer = ModalLayer::of(this)) layer->close(std::nullopt);
  });
  // The result is written before the layer closes, because closing lets the waiting coroutine go
  // on and read it. With no layer, nothing is written.
  connect(apply_, &QPushButton::clicked, this, [this] {
    auto* layer = ModalLayer::of(this);
    if (layer == nullptr || !apply_->isEnabled()) return;
    *result_ = finalized();
    layer->close(QVariant(true));
  });
  refresh();
}

// The pattern and list inputs are not cleared here, so text typed under one mode is still there on
// coming back to it.
void TextFieldSettingsDialog::selectMode(FieldSettingsMode mode) {
  mode_ = mode;
  applyFieldSettingsMode(settings_, mode);
  refresh();
}

// Works on a copy, so it can be called at any time without changing the edited settings.
FieldSettings TextFieldSettingsDialog::finalized() const {
  FieldSettings out = settings_;
  finalizeFieldSettings(out, mode_, pattern_->text().toStdString(), list_->toPlainText().toStdString());
  return out;
}

void TextFieldSettingsDialog::refresh() {
  group_->button(static_cast<int>(mode_))->setChecked(true);
  const bool patternShown = mode_ == Mode::plain || mode_ == Mode::hidden;
  QWidget* slot = patternSlots_[mode_ == Mode::hidden ? 1 : 0];
  // Adding the input to the other slot's layout also takes it out of the old one. The parent check
  // skips this when it is already in place, since refresh() runs on every change of the name. In
  // the other modes it is left where it is and both slots are hidden.
  if (patternShown && pattern_->parentWidget() != slot) slot->layout()->addWidget(pattern_);
  patternSlots_[0]->setVisible(patternShown && mode_ == Mode::plain);
  patternSlots_[1]->setVisible(patternShown && mode_ == Mode::hidden);
  // The parent is the slot that also holds the list icon, so both appear and vanish together.
  list_->parentWidget()->setVisible(mode_ == Mode::list);
  // A name of blanks alone counts as empty and disables Apply, though the label itself is stored
  // untrimmed.
  apply_->setEnabled(!name_->text().trimmed().isEmpty());
}

QCoro::Task<std::optional<FieldSettings>> showTextFieldSettingsDlg(QWidget* context, QString name,
                                                                   FieldSettings settings) {
  OverlayHost* host = OverlayHost::of(context);
  // Without an overlay host there is nowhere to show the dialog, and the caller gets the same
  // answer as after Cancel.
  if (host == nullptr) co_return std::nullopt;
  // The given name replaces whatever label the settings carried.
  settings.label = name.toStdString();
  auto* content = new TextFieldSettingsDialog(context, std::move(settings));

  auto* title = new QWidget();
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("text_fields")));
  titleRow->addWidget(content->nameField(), 1);

  auto* scroll = new FittingScrollArea(content);
  useThinScrollBars(scroll);
  // The scroll bar's width is added so that the form keeps its full 400 px beside it.
  scroll->setFixedWidth(kContentWidth + scroll->verticalScrollBar()->sizeHint().width());
  // With a size hint of 500, a window 1000 px high gives min(570, 600) = 570, and one 700 px high
  // gives min(570, 420) = 420.
  scroll->setMinimumHeight(std::min(content->sizeHint().height() + 70,  // room for the list input
                                    static_cast<int>(host->window()->height() * kMaxHeightShare)));

  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = scroll;
  params.actions = {OstrelDialogStyle::actionRow(content->applyButton(), content->cancelButton())};
  params.maxWidth = kContentWidth + 64;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("textFieldSettingsPanel"));
  // Taken before the wait: this shared pointer keeps the result readable even if the form is gone
  // once the layer has closed.
  auto result = content->result();
  co_await ModalLayer::show(context, dialog, dialog->modalOptions(/*barrierDismissible=*/false));
  co_return std::move(*result);
}

}  // namespace ostrel

#include "moc_field_settings_dialog.cpp"
