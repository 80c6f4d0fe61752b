#include "app/settings/new_item_settings_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "core/log.h"
#include "core/vault/default_item_types.h"
#include "core/vault/new_field_blocks.h"

namespace ostrel {
namespace {

constexpr QRgb kDeleteRed = style::kDanger;

QToolButton* rowButton(const QString& glyph, const QString& tooltip, QRgb color, const char* name) {
  QToolButton* button = withRoundHoverTint(glyphToolButton(name, glyph, QColor::fromRgba(color), 20, 32));
  button->setToolTip(tooltip);
  return button;
}

}  // namespace

NewItemSettingsSection::NewItemSettingsSection(std::shared_ptr<Settings> settings, std::function<void()> onChanged,
                                               QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), onChanged_(std::move(onChanged)) {
  setObjectName("newItemSettingsSection");
  build();
}

QString NewItemSettingsSection::labelForType(std::string_view type, const Settings& settings,
                                             const AppLocalizations& texts) {
  return QString::fromStdString(fieldBlockTemplateLabel(type, texts.newItemGenericType().toStdString(), settings));
}

std::vector<ShortItemType> NewItemSettingsSection::allBlockTypes(const Settings& settings,
                                                                 const AppLocalizations& texts) {
  std::vector<ShortItemType> types;
  for (const auto& entry : defaultItemTypes()) {
    const std::string type(entry.key());
    types.push_back({type, labelForType(type, settings, texts).toStdString()});
  }
  std::stable_sort(types.begin(), types.end(), [](const ShortItemType& a, const ShortItemType& b) {
    return QString::fromStdString(a.label) < QString::fromStdString(b.label);
  });
  return types;
}

void NewItemSettingsSection::build() {
  const AppLocalizations& texts = appTextsOrEnglish(parentWidget() ? parentWidget() : this);
  Settings& s = *settings_;
  QList<QWidget*> children;
  children << settings_ui::titleRow("add_box", texts.newItemHeading());

  auto* listTitle = new QLabel(texts.newItemDefaultSections());
  style::applyText(listTitle, style::font(14, 600), QColor::fromRgba(style::kTitleInk));
  children << listTitle << settings_ui::description(texts.newItemDefaultSectionsSubtitle());

  auto* rows = new QWidget();
  rows->setObjectName("newItemSectionRows");
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(6);
  const auto& types = s.newItemBlockTypes;
  if (types.empty()) {
    QLabel* empty = settings_ui::note(texts.newItemNoSections());
    empty->setObjectName("newItemNoSections");
    rowsLayout->addWidget(empty);
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto* row = new QFrame();
    row->setObjectName("newItemSectionRow");
    row->setStyleSheet(
        QStringLiteral("#newItemSectionRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(style::qss(style::Palette::of(row).mainPage), style::qss(style::Palette::of(row).hairline)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 4, 6, 4);
    line->setSpacing(2);
    auto* label = new QLabel(labelForType(types[i], s, texts));
    label->setObjectName("newItemSectionLabel");
    label->setTextFormat(Qt::PlainText);
    style::applyText(label, style::font(14, 500), QColor::fromRgba(style::kText));
    label->setStyleSheet("border: none; background: transparent;");
    line->addWidget(label, 1);
    const int index = static_cast<int>(i);
    if (i > 0) {
      auto* up = rowButton("arrow_upward", texts.newItemMoveUp(), style::kAccent, "newItemMoveUp");
      connect(up, &QToolButton::clicked, this, [this, index] {
        auto list = settings_->newItemBlockTypes;
        std::string moved = list[index];
        list.erase(list.begin() + index);
        list.insert(list.begin() + index - 1, std::move(moved));
        setBlockTypes(std::move(list));
      });
      line->addWidget(up);
    }
    if (i + 1 < types.size()) {
      auto* down = rowButton("arrow_downward", texts.newItemMoveDown(), style::kAccent, "newItemMoveDown");
      connect(down, &QToolButton::clicked, this, [this, index] {
        auto list = settings_->newItemBlockTypes;
        std::string moved = list[index];
        list.erase(list.begin() + index);
        list.insert(list.begin() + index + 1, std::move(moved));
        setBlockTypes(std::move(list));
      });
      line->addWidget(down);
    }
    auto* remove = rowButton("delete_outline", texts.newItemDeleteSection(), kDeleteRed, "newItemDeleteSection");
    connect(remove, &QToolButton::clicked, this, [this, index] {
      auto list = settings_->newItemBlockTypes;
      list.erase(list.begin() + index);
      setBlockTypes(std::move(list));
    });
    line->addWidget(remove);
    rowsLayout->addWidget(row);
  }
  children << rows;

  auto* add = new QPushButton(texts.newItemAddSection());
  add->setObjectName("newItemAddSection");
  applyButtonStyle(add, outlinedBtnStyle());
  add->setIcon(materialGlyphIcon("add", QColor::fromRgba(style::kAccent), 18));
  connect(add, &QPushButton::clicked, this, [this] { addBlockType(); });
  children << add;

  auto* prefill = new settings_ui::SwitchRow(texts.newItemPrefill(), texts.newItemPrefillSubtitle(),
                                             s.prefillLoginAndPassword, [this](bool on) {
                                               settings_->prefillLoginAndPassword = on;
                                               persist();
                                             });
  prefill->setObjectName("newItemPrefillRow");
  children << prefill;

  if (s.prefillLoginAndPassword) {
    OstrelTextField* login =
        settings_ui::textField("person_outline", texts.newItemDefaultLogin(), texts.newItemDefaultLoginHint());
    login->setObjectName("newItemDefaultLogin");
    login->edit()->setText(QString::fromStdString(s.defaultLogin.value_or("")));
    connect(login->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
      settings_->defaultLogin = text.toStdString();
      persist(false);
    });
    children << login << settings_ui::note(texts.newItemDefaultLoginNote());
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(settings_ui::sectionCard(this, children));
}

void NewItemSettingsSection::setBlockTypes(std::vector<std::string> types) {
  settings_->newItemBlockTypes = std::move(types);
  persist();
}

void NewItemSettingsSection::persist(bool tellHost) {
  if (AppServices* services = AppServices::find(this)) {
    if (!runWithErrorToast(this, [&] { services->settings().saveSettings(settings_); })) {
      // The record is back to what is stored: the rows show it again.
      if (onChanged_) onChanged_();
      return;
    }
  }
  if (tellHost && onChanged_) onChanged_();
}

QCoro::Task<> NewItemSettingsSection::addBlockType() {
  QPointer<NewItemSettingsSection> self = this;
  const AppLocalizations& texts = appTextsOrEnglish(this);
  std::optional<std::string> picked = co_await showFieldBlockTypePicker(this, allBlockTypes(*settings_, texts));
  if (!self || !picked) co_return;
  const std::string type = blockTypeTemplateKey(*picked);
  if (findItemTypeTemplate(type) == nullptr) co_return;
  auto list = self->settings_->newItemBlockTypes;
  list.push_back(type);
  self->setBlockTypes(std::move(list));
}

}  // namespace ostrel

#include "moc_new_item_settings_section.cpp"
