// The item page's Info card: the title, the parent and the tags, shown in
// view mode and edited in place in edit mode, with their pickers.

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/icon_picker/glyph_icon_widget.h"
#include "app/icon_picker/icon_picker.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/item_answer_hold.h"
#include "app/item/item_icon_button.h"
#include "app/item/item_page_parts.h"
#include "app/item/item_page_sections.h"
#include "app/item/item_widget.h"
#include "app/item/pickers/entries_dialog.h"
#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/choice_dropdown.h"
#include "app/ui/widgets/left_click_filter.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/utils/clipboard.h"
#include "core/controllers/controller.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace {

constexpr QRgb kTextColor = formChrome::kTextColor;

// A flat icon button inside a text field.
QToolButton* fieldIconButton(const QString& name, const QString& tooltip, const QString& glyph, int size) {
  // Created without a parent: the layout it is added to gives it one, and with it an owner.
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setToolTip(tooltip);
  button->setIcon(materialGlyphIcon(glyph, style::themedInk(button, QColor::fromRgba(kTextColor)), size));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The item's tags in their stored order, as Qt strings. The chips of both modes and the tag
// picker's initial selection are made from this list.
QStringList tagList(const ItemWrapper& item) {
  QStringList tags;
  for (const auto& tag : item.tagTexts()) tags << QString::fromStdString(tag);
  return tags;
}

}  // namespace

// ---- view mode ----

QWidget* ItemWidget::buildViewInfo() {
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(buildViewTitle());
  // May add nothing, for instance when the item's vault is not open.
  addViewParentPath(column);
  const QStringList tags = tagList(item_);
  if (!tags.isEmpty()) {
    // Left empty when the page was given no tag handler, so the chips receive no tap callback at
    // all rather than one that would call an empty function.
    std::function<void(const QString&)> tap;
    if (options_.onTagTap) tap = [this](const QString& tag) { options_.onTagTap(tag); };
    // The empty second argument stands where edit mode passes its delete callback, so tags cannot
    // be removed from view mode.
    column->addWidget(new OstrelTagChipWrap(tags, {}, std::move(tap)));
  }
  return body;
}

// Copy button, icon, then the title in a field-like frame.
QWidget* ItemWidget::buildViewTitle() {
  const auto& texts = appTextsOrEnglish(this);
  auto* titleBox = new QWidget();
  titleBox->setObjectName(QStringLiteral("itemViewTitle"));
  auto* titleRow = new QHBoxLayout(titleBox);
  titleRow->setContentsMargins(8, 6, 12, 6);
  titleRow->setSpacing(4);
  // The rule selects by object name, which keeps the border on this box. A bare declaration would
  // be inherited by the labels and buttons inside it.
  titleBox->setStyleSheet(
      QStringLiteral("#itemViewTitle { border: 1px solid %1; border-radius: 6px; }").arg(style::qss(style::kHairline)));
  const QString title = QString::fromStdString(item_.title());
  auto* copy = new OstrelFieldActionIconButton(
      QStringLiteral("content_copy"), texts.itemPageCopyPrefix() + texts.itemPageTitleLabel(),
      [this, guard = QPointer<ItemWidget>(this)] {
        if (!guard) return;
        // The title is read from the item at the click, not taken from the text shown, so the copy
        // has the value the item holds at that moment.
        copyToClipboard(AppServices::of(this).clipboardAutoClear(), QString::fromStdString(item_.title()));
      });
  copy->setObjectName(QStringLiteral("itemViewTitleCopy"));
  titleRow->addWidget(copy);
  // No icon comes back as null, and then the extra gap is left out too. Otherwise release() gives
  // up ownership and the row's parent widget takes it over.
  if (auto icon = namedItemIcon(item_, Qt::black, 20)) {
    titleRow->addWidget(icon.release());
    titleRow->addSpacing(4);
  }
  // Centred on the copy button: the text is only as tall as its lines.
  if (title.isEmpty()) {
    // An empty title shows the hint in the hint's ink, under its own object name, so it is not
    // mistaken for a real title.
    titleRow->addWidget(itemPagePlainLabel(texts.itemPageTitleHint(), style::font(14), style::kHintInk,
                                           QStringLiteral("itemViewTitleHint")),
                        1, Qt::AlignVCenter);
  } else {
    titleRow->addWidget(
        itemPageSearchableText(title, style::font(14, 600), kTextColor, QStringLiteral("itemViewTitleText"), true), 1,
        Qt::AlignVCenter);
  }
  return titleBox;
}

// The parent path in the stored vault, when it names anything.
void ItemWidget::addViewParentPath(QVBoxLayout* column) {
  Vault* vault = item_.vault(AppServices::of(this).controller().openVaults());
  if (!vault) return;
  // The vault's name comes first, then the titles of the item's parents. An item at the top level
  // therefore still shows the vault it lies in.
  QStringList names{QString::fromStdString(vault->name())};
  names << shownParentTitles(*vault, item_.id(), appTextsOrEnglish(this));
  QStringList kept;
  // Blank names are dropped before joining so that no separator stands alone. "Home", " " and
  // "Work" give "Home > Work".
  for (const QString& name : names)
    if (!name.trimmed().isEmpty()) kept << name;
  // The label is added only after this test, so a path of blank names leaves no heading without a
  // value.
  if (kept.isEmpty()) return;
  column->addWidget(
      new OstrelFieldLabel(appTextsOrEnglish(this).itemPageParentLabelView(), QStringLiteral("folder"), 14));
  column->addWidget(itemPageSearchableText(kept.join(QStringLiteral(" > ")), style::font(14), kTextColor,
                                           QStringLiteral("itemViewParentPath"), true));
}

// ---- edit mode ----

QWidget* ItemWidget::buildEditInfo() {
  const auto& texts = appTextsOrEnglish(this);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new OstrelSectionTitle(texts.itemPageInfo()));
  column->addWidget(new OstrelFieldLabel(texts.itemPageTitleLabel(), QStringLiteral("vpn_key"), 12));
  column->addLayout(buildEditTitleRow());
  column->addWidget(new OstrelFieldLabel(texts.itemPageParentLabelEdit(), QStringLiteral("folder"), 14));
  column->addWidget(buildEditParentField());
  column->addWidget(new OstrelFieldLabel(texts.itemPageTagsLabel(), QStringLiteral("label"), 14));
  column->addWidget(buildEditTagField());
  // The chips get a container of their own, so refreshTagChips can replace them without touching
  // the fields above.
  tagChipsSlot_ = new QWidget();
  auto* chipsColumn = new QVBoxLayout(tagChipsSlot_);
  chipsColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tagChipsSlot_);
  // Both refreshes come last because they work on widgets made above: the chips need their slot,
  // and the icon needs its button and the title field.
  refreshTagChips();
  refreshEditIcon();
  return body;
}

// The icon button, then the title field.
QHBoxLayout* ItemWidget::buildEditTitleRow() {
  const auto& texts = appTextsOrEnglish(this);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  // Kept as a member because refreshEditIcon redraws it with each edit of the title.
  iconButton_ = new ItemIconButton();
  iconButton_->setToolTip(texts.pickAnIcon());
  connect(iconButton_, &QAbstractButton::clicked, this, [this] { openIconPicker(); });
  titleRow->addWidget(iconButton_);
  titleField_ = new OstrelTextField(OstrelInputDecoration{.hintText = texts.itemPageTitleHint()});
  titleField_->setObjectName(QStringLiteral("itemTitleField"));
  // The text is set before textChanged is connected, so filling in the stored title does not run
  // onTitleEdited.
  titleField_->edit()->setText(QString::fromStdString(item_.title()));
  connect(titleField_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) { onTitleEdited(text); });
  titleRow->addWidget(titleField_, 1);
  return titleRow;
}

// Read-only: a click opens the parent picker.
QWidget* ItemWidget::buildEditParentField() {
  parentField_ = new OstrelTextField(OstrelInputDecoration{.hintText = appTextsOrEnglish(this).itemPageParentHint()});
  parentField_->setObjectName(QStringLiteral("itemParentField"));
  parentField_->edit()->setReadOnly(true);
  // The field shows only the parent's name. parent_ holds the actual choice, and updateParentCtrl
  // copies the name here again after the picker has changed it.
  parentField_->edit()->setText(QString::fromStdString(parent_.name));
  parentField_->edit()->setCursor(Qt::PointingHandCursor);
  forwardLeftClicks(parentField_->edit(), [this] { openParentPicker(); });
  return parentField_;
}

// The pending tag's field with its add button (shown while it holds text)
// and the tag picker's button.
QWidget* ItemWidget::buildEditTagField() {
  const auto& texts = appTextsOrEnglish(this);
  tagField_ = new OstrelTextField(OstrelInputDecoration{.hintText = texts.itemPageTagHint()});
  tagField_->setObjectName(QStringLiteral("itemTagField"));
  auto* tagButtons = new QWidget();
  auto* tagButtonsRow = new QHBoxLayout(tagButtons);
  tagButtonsRow->setContentsMargins(0, 0, 0, 0);
  tagButtonsRow->setSpacing(0);
  auto* add = fieldIconButton(QStringLiteral("itemAddTag"), texts.itemPageAddTag(), QStringLiteral("add"), 20);
  // The field starts empty, so the button starts hidden. onPendingTagEdited shows it again through
  // the pointer stored below.
  add->hide();
  connect(add, &QToolButton::clicked, this, [this] { commitPendingTag(); });
  addTagButton_ = add;
  tagButtonsRow->addWidget(add);
  // The picker's arrow is drawn as the kit's drop-downs draw theirs.
  auto* pick = new KitDropArrowButton();
  pick->setObjectName(QStringLiteral("itemPickTags"));
  pick->setToolTip(texts.itemPageTagsLabel());
  connect(pick, &QToolButton::clicked, this, [this] { openTagPicker(); });
  tagButtonsRow->addWidget(pick);
  tagField_->setSuffix(tagButtons);
  connect(tagField_->edit(), &QLineEdit::textChanged, this, [this] { onPendingTagEdited(); });
  // Return does the same as the add button, so a tag can be entered without the mouse.
  connect(tagField_->edit(), &QLineEdit::returnPressed, this, [this] { commitPendingTag(); });
  return tagField_;
}

void ItemWidget::refreshTagChips() {
  // The slot exists only once the edit card has been built; before that there is nothing to
  // refresh.
  if (!tagChipsSlot_) return;
  auto* layout = tagChipsSlot_->layout();
  // takeAt hands over the layout's entry but not the widget in it, so the two are disposed of
  // separately.
  while (auto* entry = layout->takeAt(0)) {
    if (auto* w = entry->widget()) {
      // deleteLater waits for the event loop. Without hiding them first, the old chips could still
      // be seen beside the new ones until then.
      w->hide();
      w->deleteLater();
    }
    delete entry;
  }
  const QStringList tags = tagList(item_);
  // A hidden slot takes no room in the column, so an item without tags leaves no gap below the tag
  // field.
  tagChipsSlot_->setVisible(!tags.isEmpty());
  if (tags.isEmpty()) return;
  auto* wrap = new OstrelTagChipWrap(tags, [this](const QString& tag) { deleteTag(tag); });
  wrap->setObjectName(QStringLiteral("itemTagChips"));
  layout->addWidget(wrap);
  // Qt does not promise to show a child added to a parent that is already visible, which is the
  // case when a tag is added during editing.
  wrap->show();
}

void ItemWidget::refreshEditIcon() {
  // The button is missing until the edit card is built, and the title field is tested separately
  // below: without it the item's own title is used.
  if (!iconButton_) return;
  iconButton_->showItem(item_, titleField_ ? titleField_->text().toStdString() : item_.title(),
                        QColor::fromRgba(kTextColor));
}

// Runs on each change of the title field and writes it to the item at once, so the rest of the
// page reads the new title without waiting for a save.
void ItemWidget::onTitleEdited(const QString& text) {
  const std::string typed = text.toStdString();
  // Text equal to the stored title does not mark the page dirty. The comparison is exact, so an
  // added space counts as a change.
  if (typed != item_.title()) {
    item_.setTitle(typed);
    setDirty();
  }
  // Provided after the title is stored, so that a trail built from the item carries the new one.
  ScreenNavTrailScope::provide(this, hubTrail());
  refreshEditIcon();
}

void ItemWidget::onPendingTagEdited() {
  // The text is trimmed as in commitPendingTag, so the button is not offered for blanks that would
  // add no tag.
  if (addTagButton_) addTagButton_->setVisible(!tagField_->text().trimmed().isEmpty());
}

// Does nothing unless the options ask for it and the page is in edit mode at the time of the call.
void ItemWidget::scheduleTitleAutofocus() {
  if (!options_.autofocusTitleField || mode_ != ItemOpenMode::edit) return;
  // Two frames: the page and the route's transition are laid out by then.
  QTimer::singleShot(0, this, [this] {
    QTimer::singleShot(0, this, [this] {
      // The conditions are tested again because the mode, the visibility or the field may have
      // changed during the two turns of the event loop. The timers are bound to this widget, so
      // they do not fire once it is destroyed.
      if (isVisible() && mode_ == ItemOpenMode::edit && titleField_) titleField_->edit()->setFocus();
    });
  });
}

// ---- tags and parent ----

void ItemWidget::commitPendingTag() {
  // Adds the typed tag to the item. It refreshes only the chips instead of rebuilding the page, so
  // the field stays in place for the next tag.
  if (!tagField_) return;
  const QString tag = tagField_->text().trimmed();
  if (tag.isEmpty()) return;
  const std::string text = tag.toStdString();
  const auto tags = item_.tagTexts();
  // Tags are compared exactly after trimming: with "work" present, " work " adds nothing, while
  // "Work" is a new tag.
  if (std::find(tags.begin(), tags.end(), text) == tags.end()) {
    item_.appendTag(text);
    refreshTagChips();
    setDirty();
  }
  // A duplicate is cleared as well. Clearing emits textChanged, which hides the add button through
  // onPendingTagEdited.
  tagField_->edit()->clear();
}

void ItemWidget::deleteTag(const QString& tag) {
  item_.removeTag(tag.toStdString());
  rebuild();
  setDirty();
}

// Shows parent_ in the field, so parent_ must be assigned before the call. With the flag off only
// the text is updated; with it on, the page's owner also hears of the new parent.
void ItemWidget::updateParentCtrl(bool setDirty) {
  if (parentField_) parentField_->edit()->setText(QString::fromStdString(parent_.name));
  if (setDirty) {
    if (options_.onUpdateParent) options_.onUpdateParent(parent_);
    // The parameter has the same name as the method and hides it, so the call needs this->.
    this->setDirty();
  }
}

QCoro::Task<> ItemWidget::openIconPicker() {
  QPointer<ItemWidget> guard(this);
  const ItemAnswerHold hold(this);
  Navigator* navigator = Navigator::of(this);
  if (!navigator) co_return;
  // Written by the picker's callback, which holds a reference to it. It lives in the coroutine's
  // frame and so stays valid while the task waits for the picker to close.
  std::optional<std::pair<QString, QColor>> chosen;
  IconPickerParams params;
  params.onSelected = [&chosen](const QString& title, const QColor& color) { chosen.emplace(title, color); };
  if (const auto name = item_.storedIconName()) params.currentIconTitle = QString::fromStdString(*name);
  // The colour is preset only when the item has one of its own, so a missing colour is not
  // presented as a choice already made.
  if (item_.iconColor()) params.currentColor = itemIconColor(item_, {});
  params.breadcrumb = hubTrail().append(appTextsOrEnglish(this).pickAnIcon());
  auto* picker = new IconPicker(std::move(params));
  co_await navigator->push(picker);
  // Leaving the picker without selecting anything keeps the value empty, and the item is not
  // touched.
  if (!guard || !chosen) co_return;
  const auto currentName = item_.iconName();
  const auto currentColor = item_.iconColor();
  // A missing name is compared as an empty one. A missing colour, by contrast, does not match any
  // chosen colour, so choosing the same name on an item without a colour still stores both.
  const bool sameName = currentName.value_or("") == chosen->first.toStdString();
  const bool sameColor =
      currentColor && utils::colorToHex(*currentColor) == utils::colorToHex(toCoreColor(chosen->second));
  // Choosing what the item already has does not mark the page dirty.
  if (sameName && sameColor) co_return;
  item_.setIconName(chosen->first.toStdString());
  item_.setIconColor(toCoreColor(chosen->second));
  rebuild();
  setDirty();
}

// Lets the user choose from the tags known to the controller together with those of the item,
// which start out selected.
QCoro::Task<> ItemWidget::openTagPicker() {
  QPointer<ItemWidget> guard(this);
  const ItemAnswerHold hold(this);
  const auto entries = itemPageTagPickerEntries(AppServices::of(this).controller().listTags(), item_.tagTexts());
  const auto result =
      co_await showEntriesDlg(this, entries, tagList(item_), appTextsOrEnglish(this).itemPageSelectTags());
  // No result means the dialog was dismissed and the tags stay. An empty list is a result too, and
  // it clears them all.
  if (!guard || !result) co_return;
  std::vector<std::string> tags;
  tags.reserve(std::size_t(result->size()));
  for (const QString& tag : *result) tags.push_back(tag.toStdString());
  // Replaces the whole list, so tags left unselected in the dialog are removed from the item.
  item_.setTagTexts(tags);
  rebuild();
  setDirty();
}

QCoro::Task<> ItemWidget::openParentPicker() {
  QPointer<ItemWidget> guard(this);
  const ItemAnswerHold hold(this);
  // The dialog gets this item's id along with its present parent.
  const auto picked =
      co_await showParentDlg(this, item_.id(), parent_.vaultItem(), appTextsOrEnglish(this).itemPageChangeParent());
  if (!guard) co_return;
  auto next = itemPagePickedParent(parent_, picked, AppServices::of(this).controller());
  // An answer that yields no new parent ends here, so nothing is marked dirty.
  if (!next) co_return;
  parent_ = std::move(*next);
  // Unlike the other pickers this one does not rebuild the page: the parent field is the only
  // thing to update.
  updateParentCtrl(true);
}

}  // namespace ostrel
