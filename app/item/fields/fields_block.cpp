/*
 * Builds and runs one card of the item page: a header with the section label and its action chips,
 * an extra part that depends on the block's type, and the field rows, in view or edit mode. Edits
 * go into block_, tell the page through the callbacks in params_ and rebuild the part they touch.
 * setInputs replaces block and params and rebuilds header, sections and rows, while rows of fields
 * that stay are reused by id. The actions that ask the user something are coroutines, and the card
 * or its block may change while they wait, so afterwards they check a QPointer or rely on
 * callbacks copied beforehand.
 */
#include "app/item/fields/fields_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/item/crypto_block_qr_section.h"
#include "app/item/field_edit_label_mode.h"
#include "app/item/field_row_controls.h"
#include "app/item/field_settings_dialog.h"
#include "app/item/fields/field_drop_target.h"
#include "app/item/fields/field_row.h"
#include "app/item/fields/field_view_mode.h"
#include "app/item/item_answer_hold.h"
#include "app/item/item_rich_copy.h"
#include "app/item/qr/wifi_block_qr_section.h"
#include "app/item/search/item_searchable_text.h"
#include "app/item/ssh_keys_generation_dialog.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/layout_tab_order.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/clipboard.h"
#include "core/controllers/controller.h"
#include "core/vault/blocks/ssh_keys_block_helper.h"
#include "core/vault/blocks/website_block_helper.h"
#include "core/vault/default_item_types.h"
#include "core/vault/field_settings.h"
#include "core/vault/wrappers/field_wrapper.h"
#include "core/vault/wrappers/fields_block_wrapper.h"

namespace ostrel {

namespace {

// Given to the drop target as its border width. The inset in paintEvent is half of it, so the two
// have to change together.
constexpr qreal kDropBorderWidth = 1.5;

// View mode lists only fields with a non-empty text or list value.
bool shownInView(const FieldWrapper& field) { return field.hasTextOrListValue(); }

// These buttons show a glyph and no text, so the tooltip doubles as the accessible name for screen
// readers.
QToolButton* chip(const QString& name, const QString& glyph, const QString& tooltip) {
  QToolButton* b = glyphToolButton(name, glyph, QColor::fromRgba(style::kBodyInk), 18, 30);
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  return b;
}

}  // namespace

// Builds the same content twice, as plain lines and as an HTML table. A section "Login" with User
// "ann" and an empty Note gives the lines "Login" and "User: ann"; the Note is left out of both
// forms. Names and values pass through escapeHtml on the HTML side, so a value containing markup
// characters can't break the table.
BlockClipboardContent buildBlockClipboardContent(const FieldsBlockWrapper& block, const Controller& controller,
                                                 std::int64_t vaultIdHash, std::int64_t itemId,
                                                 const QString& protectedPlaceholder) {
  QString section = QString::fromStdString(block.labelText().value_or(std::string())).trimmed();
  if (section.isEmpty()) section = QStringLiteral("Section");
  QStringList lines{section};
  QString html =
      QStringLiteral("<h2>") + escapeHtml(section) + QStringLiteral("</h2>\n") +
      QStringLiteral(R"(<table border="0" cellspacing="0" cellpadding="4" style="border-collapse:collapse;">)");
  for (const FieldWrapper& field : block.presentFields()) {
    // Protection is tested before emptiness, so a protected field gets a line even when its stored
    // text is blank; an unprotected blank field is skipped.
    const bool isProtected = fieldSettingsOf(field).passwordProtected;
    if (!isProtected && fieldValueQText(field).trimmed().isEmpty()) continue;
    QString name = QString::fromStdString(field.labelText().value_or(std::string())).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Value");
    QString value;
    if (isProtected) {
      // The plain text of a protected field is taken from what the controller holds as revealed.
      // Copying does not ask for a password itself.
      if (const auto plain =
              controller.getRevealedPasswordFieldPlain(vaultIdHash, itemId, field.integerId().value_or(0))) {
        value = QString::fromUtf8(reinterpret_cast<const char*>(plain->data()), static_cast<qsizetype>(plain->size()))
                    .trimmed();
      }
      // Reached both when nothing is revealed and when the revealed text is blank after trimming,
      // so the line still shows that a value is there to unlock.
      if (value.isEmpty()) value = protectedPlaceholder;
    } else {
      value = fieldValueQText(field).trimmed();
    }
    lines << name + QStringLiteral(": ") + value;
    html += QStringLiteral("\n<tr><td><b>") + escapeHtml(name) + QStringLiteral(":</b></td><td>") + escapeHtml(value) +
            QStringLiteral("</td></tr>");
  }
  html += QStringLiteral("\n</table>");
  // The plain form is trimmed and then given one newline, so it ends in exactly one line break.
  return {lines.join(QLatin1Char('\n')).trimmed() + QLatin1Char('\n'), html.trimmed()};
}

FieldsBlock::FieldsBlock(FieldsBlockWrapper block, Params params, QWidget* parent)
    : QWidget(parent),
      block_(std::move(block)),
      params_(std::move(params)),
      drop_(new FieldDropTarget(
          this, kDropBorderWidth,
          [this](const QMimeData* mime, const QObject* source) { return acceptsDrag(mime, source); },
          [this](std::int64_t dragged) {
            // blockId_ is read when the drop happens, not when the lambda is made, so a block
            // swapped in by setInputs is the one that receives the field.
            if (params_.onMoveField) params_.onMoveField(dragged, blockId_);
          })) {
  blockId_ = block_.integerId().value_or(0);
  setObjectName(QStringLiteral("fieldsBlock_%1").arg(blockId_));
  setAttribute(Qt::WA_StyledBackground, false);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 12, 16, 12);
  column_->setSpacing(0);
  rebuild();
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // A repeated call with the same texts object does nothing. With other texts the header, the
    // sections and the add button are redone; the field rows are not touched here.
    if (&texts == texts_) return;
    texts_ = &texts;
    rebuildHeader();
    rebuildSections();
    if (addField_ != nullptr) addField_->setText(QStringLiteral("+ ") + texts.blockAddField());
  });
}

FieldsBlock::~FieldsBlock() = default;

// params_ is stored before isEdit() is asked, because the mode comes with it. labelEditing_ must
// fall when edit mode ends: rebuildHeader looks at that flag alone and would otherwise show the
// label input in view mode.
void FieldsBlock::setInputs(FieldsBlockWrapper block, Params params) {
  block_ = std::move(block);
  params_ = std::move(params);
  blockId_ = block_.integerId().value_or(0);
  if (!isEdit()) labelEditing_ = false;
  rebuild();
}

QString FieldsBlock::label() const { return QString::fromStdString(block_.labelText().value_or(std::string())); }

// Rows in the order they stand on screen. They are read from the layout because rows_ is keyed and
// sorted by id. The add-field line is a nested layout, so its widget() is null and the cast drops
// it.
QList<Field*> FieldsBlock::rows() const {
  QList<Field*> out;
  if (rowsLayout_ == nullptr) return out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    if (auto* f = qobject_cast<Field*>(rowsLayout_->itemAt(i)->widget())) out << f;
  }
  return out;
}

void FieldsBlock::setDirty() {
  if (params_.onSetDirty) params_.onSetDirty();
}

// The order matters on the first run: the header goes in at the top, then the sections and the
// rows are appended below it. Later runs swap each part in place. Leaving edit mode also clears a
// drop highlight, since the card no longer accepts drops.
void FieldsBlock::rebuild() {
  setAcceptDrops(isEdit());
  if (!isEdit()) drop_->setHighlighted(false);
  rebuildHeader();
  rebuildSections();
  rebuildRows();
  update();
}

void FieldsBlock::rebuildHeader() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* header = new QWidget();
  header->setObjectName(QStringLiteral("fieldsBlockHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // The old input goes away with the old header, so the pointer is cleared first;
  // confirmLabelEditing relies on null meaning that no input is open.
  labelEdit_ = nullptr;
  if (labelEditing_) {
    auto* confirm = new OstrelConfirmIconButton([this] { confirmLabelEditing(); });
    confirm->setObjectName(QStringLiteral("blockLabelConfirm"));
    auto* field = new OstrelTextField(
        {.hintText = texts.blockEnterSectionName(), .contentPadding = QMargins(12, 8, 8, 8), .suffixIcon = confirm});
    field->setObjectName(QStringLiteral("blockLabelInput"));
    labelEdit_ = field->edit();
    labelEdit_->setText(label());
    // Connected after the text is filled in, so opening the input does not count as a user's
    // change.
    connect(labelEdit_, &QLineEdit::textChanged, this, [this](const QString& t) { onLabelTextChanged(t); });
    connect(labelEdit_, &QLineEdit::returnPressed, this, [this] { confirmLabelEditing(); });
    row->addWidget(field, 1);
    // The header is not in the card's layout yet, so focus waits for the next pass of the event
    // loop. If the input is gone by then, nothing happens.
    QTimer::singleShot(0, labelEdit_, [edit = QPointer<QLineEdit>(labelEdit_)] {
      if (edit) edit->setFocus();
    });
    row->addSpacing(24);
  } else {
    if (hasLabel()) {
      ItemSearchableText::Options options;
      options.style = ItemTextStyle{.font = style::font(13, 600), .color = QColor::fromRgba(style::kHintInk)};
      options.maxLines = 1;
      options.overflow = ItemTextOverflow::Ellipsis;
      auto* title = new ItemSearchableText(label(), options);
      title->setObjectName(QStringLiteral("blockLabel"));
      // As wide as the label needs, up to the room the chips leave; past
      // that the text is cut with an ellipsis.
      const int natural = QFontMetrics(style::font(13, 600)).horizontalAdvance(label()) + 4;
      // A label 120 px wide measures 124 with the margin and asks for that; one of 500 px asks for
      // 360.
      title->setMinimumWidth(std::min(natural, 360));
      title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
      // Level with the chips' middle, not the top of the row.
      row->addWidget(title, 0, Qt::AlignVCenter);
    }
    if (isEdit()) {
      auto* pencil = chip(QStringLiteral("blockEditLabel"), QStringLiteral("edit"), texts.blockEditSectionName());
      connect(pencil, &QToolButton::clicked, this, [this] { startLabelEditing(); });
      row->addWidget(pencil);
    }
    row->addStretch(1);
  }
  if (isEdit()) {
    // The last card has no down arrow and the first has no up arrow, so a lone card shows neither.
    // The callback gets +1 for down and -1 for up.
    if (!params_.isLastBlock) {
      auto* down =
          chip(QStringLiteral("blockMoveDown"), QStringLiteral("keyboard_arrow_down"), texts.newItemMoveDown());
      connect(down, &QToolButton::clicked, this, [this] {
        if (params_.onMoveBlock) params_.onMoveBlock(+1);
      });
      row->addWidget(down);
    }
    if (!params_.isFirstBlock) {
      auto* up = chip(QStringLiteral("blockMoveUp"), QStringLiteral("keyboard_arrow_up"), texts.newItemMoveUp());
      connect(up, &QToolButton::clicked, this, [this] {
        if (params_.onMoveBlock) params_.onMoveBlock(-1);
      });
      row->addWidget(up);
    }
    auto* extract = chip(QStringLiteral("blockExtract"), QStringLiteral("download"), texts.blockExtractSection());
    connect(extract, &QToolButton::clicked, this, [this] { extractBlock(); });
    row->addWidget(extract);
    auto* remove = chip(QStringLiteral("blockDelete"), QStringLiteral("delete_outline"), texts.newItemDeleteSection());
    connect(remove, &QToolButton::clicked, this, [this] { deleteBlock(); });
    row->addWidget(remove);
  } else {
    auto* copy = chip(QStringLiteral("blockCopy"), QStringLiteral("content_copy"), texts.passwordGenCopy());
    connect(copy, &QToolButton::clicked, this, [this] { copyBlockAsRichText(); });
    row->addWidget(copy);
  }
  if (header_ != nullptr) {
    // replaceWidget hands back the old layout item, which the caller must delete. The old header
    // itself goes by deleteLater, because this can run inside a signal of one of its own children,
    // such as Return in the label input or a click on the pencil.
    delete column_->replaceWidget(header_, header);
    header_->hide();
    header_->deleteLater();
  } else {
    column_->insertWidget(0, header);
    // The gap is added once, with the first header; later headers take over slot 0 and the gap
    // stays below them.
    column_->insertSpacing(1, 8);
  }
  header_ = header;
  partRebuilt(this);
}

void FieldsBlock::rebuildSections() {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("fieldsBlockSections"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const std::string typeKey = blockTypeTemplateKey(block_.typeText().value_or(std::string()));
  if (isView() && typeKey == "wifi") {
    // forBlock can return null; then nothing is added and the box ends up hidden.
    if (auto* wifi = WifiBlockQrSection::forBlock(block_)) column->addWidget(wifi);
  }
  if (isView() && typeKey == "blockchain_account") {
    // The typed amount and label last while the page shows this block in
    // view mode: a rebuild of the page hands the section the block again.
    if (cryptoQr_) {
      // The section is taken out of the old box and added to the new one, which becomes its
      // parent. It therefore outlives the old box, deleted further down, and keeps what was typed.
      if (sections_ != nullptr && sections_->layout() != nullptr) sections_->layout()->removeWidget(cryptoQr_);
      cryptoQr_->setBlock(block_);
    } else {
      cryptoQr_ = new CryptoBlockQrSection(block_);
    }
    // Reached by a kept section and a new one alike; the branch below drops the section once the
    // card leaves view mode or the block's type changes.
    column->addWidget(cryptoQr_);
  } else if (cryptoQr_) {
    cryptoQr_->hide();
    cryptoQr_->deleteLater();
    cryptoQr_ = nullptr;
  }
  if (isEdit() && typeKey == "ssh_keys") {
    auto* generate = styledButton(appTextsOrEnglish(this).blockGenerateSshKeys(), outlinedBtnStyle(),
                                  QStringLiteral("blockGenerateSshKeys"));
    generate->setIcon(materialGlyphIcon(QStringLiteral("vpn_key"), QColor::fromRgba(style::kAccent), 18));
    connect(generate, &QPushButton::clicked, this, [this] { generateSshKeys(); });
    auto* line = new QHBoxLayout();
    line->addWidget(generate);
    line->addStretch(1);
    column->addLayout(line);
  }
  // An empty box is hidden so that the layout gives it no room between header and rows.
  box->setVisible(column->count() > 0);
  if (sections_ != nullptr) {
    delete column_->replaceWidget(sections_, box);
    sections_->hide();
    sections_->deleteLater();
  } else {
    column_->addWidget(box);
  }
  sections_ = box;
  partRebuilt(this);
}

// Lays the rows out afresh from block_ while keeping the Field widgets whose ids are still
// present. Emptying the layout deletes its items, not the widgets, so kept rows and the add button
// survive as children of rowsBox_. Re-adding the rows in block order is what makes a moved field
// appear in its new place.
void FieldsBlock::rebuildRows() {
  if (rowsBox_ == nullptr) {
    rowsBox_ = new QWidget();
    rowsBox_->setObjectName(QStringLiteral("fieldsBlockRows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    column_->addWidget(rowsBox_);
  }
  while (rowsLayout_->count() > 0) delete rowsLayout_->takeAt(0);

  const FieldsBlockWrapper& blockView = block_;
  const bool sshBlock = blockTypeTemplateKey(block_.typeText().value_or(std::string())) == "ssh_keys";
  // Found once for the whole block, then compared with each row's id. It stays empty for other
  // block types, or when no such field is found, and then no row is marked as the public key.
  std::optional<std::int64_t> publicKeyId;
  if (sshBlock) {
    if (const auto pub = resolveSshKeysPublicKeyField(blockView)) publicKeyId = pub->id();
  }
  // A card already on screen shows its new rows at once: left to Qt, each
  // would show later on its own and lay the page out again. A card still
  // being built leaves them to show with it: shown now, each would lay its
  // text out at a width the card does not have yet.
  const bool shownNow = rowsBox_->isVisible();
  std::map<std::int64_t, QPointer<Field>> kept;
  {
    for (const FieldWrapper& fieldView : block_.presentFields()) {
      if (isView() && !shownInView(fieldView)) continue;
      const std::int64_t id = fieldView.integerId().value_or(0);
      // Ids 4, 7, 4 give two rows, and the first field with id 4 wins. Fields without an id all
      // count as 0, so they share one row too.
      if (kept.count(id) > 0) continue;  // one row per id
      // The callback holds the id, not the field wrapper, so it still names the right field after
      // the block has been replaced, and it does nothing once the card is gone.
      QPointer<FieldsBlock> self = this;
      Field::Params p{
          .mode = params_.mode,
          .onDelete =
              [self, id] {
                if (self) self->deleteField(id);
              },
          .onSetDirty = params_.onSetDirty,
          .onFieldDrop = params_.onMoveField,
          .vaultIdHash = params_.vaultIdHash,
          .itemId = params_.itemId,
          .isSshPrivateKey = fieldIsSshKeysPrivateKey(blockView, fieldView),
          .isSshPublicKey = publicKeyId && *publicKeyId == id,
          .isWebsiteUrl = fieldIsWebSiteUrlField(blockView, fieldView),
      };
      Field* row = nullptr;
      // A reused row gets the new field and params through setInputs. The pointer is checked as
      // well, since a row may have been destroyed while its entry stayed in the map.
      if (auto it = rows_.find(id); it != rows_.end() && it->second) {
        row = it->second;
        row->setInputs(fieldView, std::move(p));
      } else {
        row = new Field(fieldView, std::move(p));
      }
      rowsLayout_->addWidget(row);
      if (shownNow) row->show();
      kept[id] = row;
    }
  }
  // Rows whose field was deleted, or is not shown in view mode, are already out of the layout.
  // They are hidden at once so they don't linger on screen, and deleted later because the removal
  // may come from the row's own onDelete.
  for (auto& [id, row] : rows_) {
    if (row && kept.count(id) == 0) {
      row->hide();
      row->deleteLater();
    }
  }
  rows_ = std::move(kept);

  if (isEdit()) {
    // Made once and reused: each rebuild creates a new line around the same button, and view mode
    // just hides it.
    if (addField_ == nullptr) {
      addField_ = new QPushButton(QStringLiteral("+ ") + appTextsOrEnglish(this).blockAddField());
      addField_->setObjectName(QStringLiteral("blockAddField"));
      addField_->setFlat(true);
      addField_->setCursor(Qt::PointingHandCursor);
      addField_->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:6px 0;text-align:left;"
                                              "font-size:14px;font-weight:500;background:transparent;}")
                                   .arg(style::qss(QColor::fromRgba(style::kAccent))));
      connect(addField_, &QPushButton::clicked, this, [this] { handleAddField(); });
    }
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 4, 0, 0);
    line->addWidget(addField_);
    line->addStretch(1);
    rowsLayout_->addLayout(line);
    if (shownNow) addField_->show();
  } else if (addField_ != nullptr) {
    addField_->hide();
  }
  partRebuilt(this);
}

// Runs on each keystroke, so the label is stored while typing and confirming has nothing left to
// save. With "Bank" stored, typing "Bank " changes nothing, as the trimmed text is equal. Blank
// input on a block without a text label is ignored, so opening the input does not give it an empty
// label or mark the item as changed.
void FieldsBlock::onLabelTextChanged(const QString& text) {
  const QString trimmed = text.trimmed();
  const bool hasTextLabel = block_.labelText().has_value();
  if (trimmed == label() && hasTextLabel) return;
  if (trimmed.isEmpty() && !hasTextLabel) return;
  block_.setLabel(trimmed.toStdString());
  setDirty();
}

void FieldsBlock::startLabelEditing() {
  labelEditing_ = true;
  rebuildHeader();
  // Blanks around a stored label go at once.
  onLabelTextChanged(label());
}

// Closes the input. Trimming its text fires onLabelTextChanged again, which finds the label
// already stored.
void FieldsBlock::confirmLabelEditing() {
  if (labelEdit_ != nullptr) labelEdit_->setText(labelEdit_->text().trimmed());
  labelEditing_ = false;
  rebuildHeader();
}

void FieldsBlock::deleteField(std::int64_t fieldId) {
  block_.deleteField(fieldId);
  setDirty();
  rebuildRows();
}

// Moves the section into another item after a confirmation. A dialog closed without an answer
// counts as no. After the second wait only local copies are used, so the card may be gone by then.
QCoro::Task<> FieldsBlock::extractBlock() {
  QPointer<FieldsBlock> self = this;
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto answer =
      co_await showConfirmationDlg(this, texts.no(), QString(), texts.blockExtractSectionTitle(), texts.yes());
  if (!self || !answer.value_or(false) || !params_.onExtractBlock) co_return;
  // Capture the callbacks: the page may rebuild (or drop) this card meanwhile.
  auto onRemove = params_.onRemoveBlock;
  auto onDirty = params_.onSetDirty;
  const bool stored = co_await params_.onExtractBlock();
  // The block leaves this item only once it lives in the new one.
  if (!stored) co_return;
  if (onRemove) onRemove();
  if (onDirty) onDirty();
}

QCoro::Task<> FieldsBlock::deleteBlock() {
  QPointer<FieldsBlock> self = this;
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const auto answer = co_await showRemovalConfirmationDlg(this, texts.no(), texts.fieldRowRestoreFromHistory(),
                                                          texts.blockDeleteSectionTitle(), texts.yes());
  if (!self || !answer.value_or(false)) co_return;
  // Both callbacks are copied first: removing the block may destroy this card and params_ with it,
  // and onDirty still has to run afterwards.
  auto onRemove = params_.onRemoveBlock;
  auto onDirty = params_.onSetDirty;
  if (onRemove) onRemove();
  if (onDirty) onDirty();
}

// Adds a field from the settings dialog; a cancelled dialog or a blank name adds nothing. The
// field is stored and its row built before protection is applied, because the protection flow
// belongs to the row.
QCoro::Task<> FieldsBlock::handleAddField() {
  QPointer<FieldsBlock> self = this;
  const ItemAnswerHold hold(this);
  auto result = co_await showTextFieldSettingsDlg(this, QString(), FieldSettings());
  if (!self || !result) co_return;
  const QString name = QString::fromStdString(result->label).trimmed();
  if (name.isEmpty()) co_return;
  FieldWrapper field = FieldWrapper::create();
  field.setLabel(name.toStdString());
  // An empty type from the dialog means a plain text field.
  field.setType(result->fieldType.empty() ? std::string("text") : result->fieldType);
  field.setHidden(result->hidden);
  field.setMultiline(result->multiline);
  field.setOnlyNumbers(result->onlyNumbers);
  if (result->maxLength) field.setMaxLength(*result->maxLength);
  applyTextFieldSettingsToWrapper(field, *result);
  // Read before takeObject() hands the field's data to the block; the id is needed later to find
  // the row and, if protection is cancelled, to delete the field.
  const std::int64_t newId = field.id();
  block_.fields().push_back(field.takeObject());
  setDirty();
  rebuildRows();
  // A field chosen as protected goes through the row's own protection flow;
  // cancelling it takes the new field away again.
  if (result->passwordProtected) {
    auto it = rows_.find(newId);
    if (it == rows_.end() || !it->second) co_return;
    QPointer<Field> row = it->second;
    const bool on = co_await row->applyPasswordProtectionFromSettings(*result, this);
    if (!self) co_return;
    if (!on) {
      block_.deleteField(newId);
    }
    // Runs for both outcomes: the row has to show either the protected field or its removal.
    setDirty();
    rebuildRows();
  }
}

// Fills the block's key fields from the generation dialog. Private key, public key and passphrase
// fields must exist, found by their English names; "Label" is optional. Existing keys are replaced
// after a confirmation.
QCoro::Task<> FieldsBlock::generateSshKeys() {
  QPointer<FieldsBlock> self = this;
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto privateKey = findSshKeysFieldByEnglishName(block_, "Private key");
  auto publicKey = findSshKeysFieldByEnglishName(block_, "Public key");
  auto passphrase = findSshKeysFieldByEnglishName(block_, "Key passphrase");
  if (!privateKey || !publicKey || !passphrase) {
    showErrorSnackBar(this, texts.blockSshFieldsMissing());
    co_return;
  }
  // Text made of blanks counts as empty, so it is overwritten without asking.
  auto filled = [](const FieldWrapper& f) {
    const auto text = f.valueText();
    return text && !QString::fromStdString(*text).trimmed().isEmpty();
  };
  if (filled(*publicKey) || filled(*privateKey)) {
    const auto answer = co_await showRemovalConfirmationDlg(this, texts.no(), texts.blockReplaceKeysMessage(),
                                                            texts.blockReplaceKeysTitle(), texts.yes());
    if (!self || !answer.value_or(false)) co_return;
  }
  // Looked up again, since the confirmation may have been awaited and block_ replaced meanwhile. A
  // missing field or value gives an empty passphrase.
  const QString currentPassphrase = [&] {
    const auto f = findSshKeysFieldByEnglishName(block_, "Key passphrase");
    const auto text = f ? f->valueText() : std::nullopt;
    return text ? QString::fromStdString(*text) : QString();
  }();
  auto pair = co_await showSshKeysGenerationDlg(this, currentPassphrase);
  if (!self || !pair) co_return;
  // The dialog was awaited: find the fields again in the current map.
  const FieldsBlockWrapper& now = block_;
  auto priv = findSshKeysFieldByEnglishName(now, "Private key");
  auto pub = findSshKeysFieldByEnglishName(now, "Public key");
  auto pass = findSshKeysFieldByEnglishName(now, "Key passphrase");
  if (!priv || !pub || !pass) co_return;
  // The key is passed with its explicit size, so the value does not depend on a terminating zero
  // in the buffer.
  priv->setValueText(
      std::string_view(reinterpret_cast<const char*>(pair->privateKeyText.data()), pair->privateKeyText.size()));
  pub->setValueText(pair->publicKeyLine);
  pass->setValueText(std::string_view(reinterpret_cast<const char*>(pair->passphrase.data()), pair->passphrase.size()));
  // Without a comment, the Label field keeps its present value.
  if (!pair->comment.empty()) {
    if (auto labelField = findSshKeysFieldByEnglishName(now, "Label")) labelField->setValueText(pair->comment);
  }
  setDirty();
  rebuildRows();
}

QCoro::Task<> FieldsBlock::copyBlockAsRichText() {
  QPointer<FieldsBlock> self = this;
  AppServices& services = AppServices::of(this);
  // The content is built and the block handed to the controller before the wait, so a change to
  // the card meanwhile does not alter what is copied. Just the message at the end needs the card
  // alive.
  const BlockClipboardContent content =
      buildBlockClipboardContent(block_, services.controller(), params_.vaultIdHash, params_.itemId,
                                 appTextsOrEnglish(this).blockPasswordProtectedPlaceholder());
  // Kept for pasting into another item's page.
  services.controller().setCopiedFieldsBlock(block_.object());
  co_await setRichTextOnClipboard(this, content.plainText, content.html);
  if (self) showSuccessSnackBar(this, appTextsOrEnglish(this).copied());
}

// Qt reports a null source for a drag from another application, so such drags are refused, as is a
// negative field id; 0 is accepted.
bool FieldsBlock::acceptsDrag(const QMimeData* mime, const QObject* source) const {
  return isEdit() && source != nullptr && fieldIdFromMime(mime) >= 0;
}

bool FieldsBlock::dropHighlighted() const { return drop_->highlighted(); }

void FieldsBlock::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  const CardDecoration card = itemSectionCardDecoration(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A stroke is centred on its path: at 1.5 px wide it reaches 0.75 px outwards, so this inset
  // keeps the whole border inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  painter.setPen(Qt::NoPen);
  painter.setBrush(card.fill);
  painter.drawRoundedRect(r, card.radius, card.radius);
  // The drop highlight takes the place of the card's own border, so the two are not drawn over
  // each other.
  if (const double borderWidth = drop_->highlight(); borderWidth > 0) {
    painter.setPen(QPen(QColor::fromRgba(style::kAccent), borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r, card.radius, card.radius);
  } else if (card.border.isValid()) {
    painter.setPen(QPen(card.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r, card.radius, card.radius);
  }
}

}  // namespace ostrel

#include "moc_fields_block.cpp"
