#include "app/item/item_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/controllers/controller_keys.h"
#include "app/controllers/main_screen_state.h"
#include "app/icon_picker/glyph_icon_widget.h"
#include "app/icon_picker/icon_picker.h"
#include "app/icon_picker/icons.h"
#include "app/item/fields/fields_block.h"
#include "app/item/files/item_file_actions.h"
#include "app/item/files/item_files_section.h"
#include "app/item/form/ostrel_form_chrome.h"
#include "app/item/item_page_sections.h"
#include "app/item/links/item_linked_items_section.h"
#include "app/item/pickers/entries_dialog.h"
#include "app/item/pickers/item_picker_dialogs.h"
#include "app/item/rights/item_access_rights_section.h"
#include "app/item/search/item_text_search.h"
#include "app/l10n/app_localizations.h"
#include "app/main_screen/scroll_to_item_section.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/left_click_filter.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/clipboard.h"
#include "core/controllers/controller.h"
#include "core/utils/date_converter.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace json = boost::json;

const QString ItemWidget::kInfoAnchor = QStringLiteral("itemSection_info");
const QString ItemWidget::kLinkedItemsAnchor = QStringLiteral("itemSection_linkedItems");
const QString ItemWidget::kFilesAnchor = QStringLiteral("itemSection_files");

namespace {

constexpr QRgb kTextColor = formChrome::kTextColor;
constexpr int kBlockGap = 16;
constexpr int kBottomSpace = 80;
constexpr int kSectionButtonsMaxWidth = 420;

const AppLocalizations& textsOf(const QWidget* context) {
  const auto* texts = AppLocalizations::of(context);
  return texts ? *texts : AppLocalizations::lookup(QStringLiteral("en"));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* plainLabel(const QString& text, const QFont& font, QRgb color, const QString& name = {}) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, font, QColor::fromRgba(color));
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A flat icon button inside a text field.
QToolButton* fieldIconButton(const QString& name, const QString& tooltip, const QString& glyph, int size) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setToolTip(tooltip);
  button->setIcon(materialGlyphIcon(glyph, QColor::fromRgba(kTextColor), size));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A text of the page that takes part in the in-item find.
ItemSearchableText* searchableText(const QString& text, const QFont& font, QRgb color, const QString& name,
                                   bool selectable) {
  ItemSearchableText::Options options;
  options.style.font = font;
  options.style.color = QColor::fromRgba(color);
  options.selectable = selectable;
  auto* widget = new ItemSearchableText(text, std::move(options));
  if (!name.isEmpty()) widget->setObjectName(name);
  return widget;
}

// A white card in the section look with the Info card's padding.
QWidget* sectionCard(const QWidget* context, QWidget* body) {
  auto* padded = new QWidget();
  auto* column = new QVBoxLayout(padded);
  column->setContentsMargins(16, 16, 16, 16);
  column->addWidget(body);
  return itemSectionCardShell(context, padded);
}

// Lines of centred buttons that wrap within a width.
class CentredWrap : public QWidget {
 public:
  CentredWrap(std::vector<QWidget*> children, int hSpacing, int vSpacing)
      : children_(std::move(children)), h_(hSpacing), v_(vSpacing) {
    for (QWidget* child : children_) child->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override {
    int width = 0;
    for (QWidget* child : children_) width += child->sizeHint().width() + h_;
    width = std::min(std::max(0, width - h_), kSectionButtonsMaxWidth);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return {0, heightForWidth(std::max(width(), 1))}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    place(width(), true);
    QWidget::resizeEvent(event);
  }

 private:
  int place(int width, bool apply) const {
    const int limit = std::min(width, kSectionButtonsMaxWidth);
    std::vector<std::vector<QWidget*>> lines(1);
    int x = 0;
    for (QWidget* child : children_) {
      const int w = std::min(child->sizeHint().width(), limit);
      if (x > 0 && x + w > limit) {
        lines.emplace_back();
        x = 0;
      }
      lines.back().push_back(child);
      x += w + h_;
    }
    int y = 0;
    for (const auto& line : lines) {
      int lineWidth = 0, lineHeight = 0;
      for (QWidget* child : line) {
        lineWidth += std::min(child->sizeHint().width(), limit) + h_;
        lineHeight = std::max(lineHeight, child->sizeHint().height());
      }
      lineWidth = std::max(0, lineWidth - h_);
      int left = (width - lineWidth) / 2;
      for (QWidget* child : line) {
        const int w = std::min(child->sizeHint().width(), limit);
        if (apply) child->setGeometry(left, y, w, child->sizeHint().height());
        left += w + h_;
      }
      y += lineHeight + v_;
    }
    return children_.empty() ? 0 : y - v_;
  }
  std::vector<QWidget*> children_;
  int h_, v_;
};

// The 40 px round button that shows the item's icon or its initials.
class ItemIconButton : public QAbstractButton {
 public:
  explicit ItemIconButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("itemIconButton"));
  }
  void setInitials(const QString& initials) {
    initials_ = initials;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(style::kHairline), 1));
    p.setBrush(underMouse() ? style::withOpacity(style::kAccent, 0.10) : QColor::fromRgba(0xFFF3F4F8));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (!initials_.isEmpty()) {
      QFont font(QStringLiteral("BrownieStencil"));
      font.setPixelSize(16);
      font.setWeight(QFont::Black);
      p.setFont(font);
      p.setPen(QColor::fromRgba(style::kAccent));
      p.drawText(rect(), Qt::AlignCenter, initials_);
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) update();
    return QAbstractButton::event(e);
  }

 private:
  QString initials_;
};

QColor itemIconColor(const ItemWrapper& item, QColor fallback) {
  const auto color = item.iconColor();
  if (!color) return fallback;
  return QColor::fromRgbF(float(color->red), float(color->green), float(color->blue), float(color->alpha));
}

std::unique_ptr<GlyphIconWidget> namedItemIcon(const ItemWrapper& item, QColor fallback, int size) {
  const auto* name = item.object().if_contains("iconName");
  if (!name || !name->is_string() || name->get_string().empty()) return nullptr;
  return awesomeIconWidgetByName(qs(std::string(name->get_string())), itemIconColor(item, fallback), size);
}

utils::Color toCoreColor(const QColor& color) {
  return utils::Color::fromArgb8(std::uint8_t(color.alpha()), std::uint8_t(color.red()), std::uint8_t(color.green()),
                                 std::uint8_t(color.blue()));
}

}  // namespace

ItemWidget::ItemWidget(ItemOpenMode mode, ItemWrapper item, ParentItem parent, ItemWidgetOptions options,
                       QWidget* parentWidget)
    : QWidget(parentWidget),
      mode_(mode),
      item_(std::move(item)),
      parent_(std::move(parent)),
      options_(std::move(options)) {
  setObjectName(mode_ == ItemOpenMode::edit ? QStringLiteral("itemWidgetEdit") : QStringLiteral("itemWidgetView"));
  // Reading these lists adds them when absent, so what the page appends
  // lands in the item.
  item_.tags();
  item_.fieldsBlocks();
  if (!item_.object().contains("files")) item_.object()["files"] = json::array();
  if (isView() && !options_.externalSearch) ownSearch_ = std::make_unique<ItemTextSearchController>();
  buildFrame();
  updateParentCtrl(false);
  scheduleTitleAutofocus();
}

ItemWidget::~ItemWidget() {
  *alive_ = false;
  if (ownSearch_) ownSearch_->dispose();
}

void ItemWidget::setInputs(ItemWrapper item, ParentItem parent, ItemWidgetOptions options) {
  QWidget* oldActions = options_.sectionBarActions;
  item_ = std::move(item);
  options_ = std::move(options);
  item_.tags();
  item_.fieldsBlocks();
  if (!item_.object().contains("files")) item_.object()["files"] = json::array();
  if (isView()) {
    if (!(parent.name == parent_.name && parent.itemId == parent_.itemId &&
          parent.vaultIdHash == parent_.vaultIdHash)) {
      parent_ = std::move(parent);
      updateParentCtrl(false);
    }
  }
  if (oldActions && oldActions != options_.sectionBarActions) oldActions->deleteLater();
  if (isView() && !options_.externalSearch && !ownSearch_) ownSearch_ = std::make_unique<ItemTextSearchController>();
  bindTextSearch();
  if (isView() && options_.externalSearch && ownSearch_) {
    ownSearch_->dispose();
    ownSearch_.reset();
  }
  rebuild();
}

ItemTextSearchController* ItemWidget::textSearch() const {
  if (!isView()) return nullptr;
  return options_.externalSearch ? options_.externalSearch : ownSearch_.get();
}

void ItemWidget::bindTextSearch() {
  ItemTextSearchController* controller = textSearch();
  if (scrollPlaced_ && controller == boundSearch_ && (controller != nullptr) == (searchHost_ != nullptr)) return;
  scrollPlaced_ = true;
  boundSearch_ = controller;
  // The host wraps the scroll area for one controller: another controller
  // gets a new host, and the cards are made again so their texts claim there.
  ItemTextSearchHost* oldHost = searchHost_;
  searchHost_ = nullptr;
  if (controller) {
    searchHost_ = new ItemTextSearchHost(controller, scroll_);
    frame_->addWidget(searchHost_, 1);
  } else {
    frame_->addWidget(scroll_, 1);
  }
  if (oldHost) {
    oldHost->hide();
    oldHost->deleteLater();
    for (auto& slot : blockCards_)
      if (slot.anchor) slot.anchor->deleteLater();
    blockCards_.clear();
  }
  if (controller) {
    if (!searchBar_) {
      searchBarBox_ = new QWidget();
      auto* box = new QVBoxLayout(searchBarBox_);
      box->setContentsMargins(0, 8, 0, 0);
      searchBar_ = new ItemTextSearchBar(controller);
      box->addWidget(searchBar_);
      frame_->insertWidget(sectionBar_ ? 1 : 0, searchBarBox_);
    } else {
      searchBar_->setController(controller);
    }
  } else if (searchBarBox_) {
    searchBarBox_->hide();
    searchBarBox_->deleteLater();
    searchBarBox_ = nullptr;
    searchBar_ = nullptr;
  }
}

void ItemWidget::setDirty() {
  if (options_.onSetDirty) options_.onSetDirty();
}

ScreenNavTrail ItemWidget::hubTrail() const {
  const QString title = qs(utils::trimText(item_.title()));
  return ScreenNavTrail::hub(title.isEmpty() ? QStringLiteral("…") : title);
}

// ---- frame ----

void ItemWidget::buildFrame() {
  frame_ = new QVBoxLayout(this);
  frame_->setContentsMargins(0, 0, 0, 0);
  frame_->setSpacing(0);

  scroll_ = new QScrollArea();
  scroll_->setObjectName(QStringLiteral("itemPageScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  content_ = new QWidget();
  content_->setObjectName(QStringLiteral("itemPageContent"));
  content_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  contentColumn_ = new QVBoxLayout(content_);
  contentColumn_->setContentsMargins(0, 8, 0, 16);
  contentColumn_->setSpacing(0);
  contentColumn_->addStretch(1);
  scroll_->setWidget(content_);
  bindTextSearch();
  ScreenNavTrailScope::provide(this, hubTrail());
  rebuild();
  // A page built before it joins its window learns its language then.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    if (&texts != builtWith_) rebuild();
  });
}

void ItemWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateFrameVisibility();
}

void ItemWidget::updateFrameVisibility() {
  const bool searching = textSearch() != nullptr;
  const int barMin = searching ? kSectionBarWithSearchMinHeight : kSectionBarMinHeight;
  if (sectionBar_) sectionBar_->setVisible(height() >= barMin);
  if (searchBarBox_) searchBarBox_->setVisible(height() >= kSearchBarMinHeight);
}

QWidget* ItemWidget::sectionAnchor(const QString& key, QWidget* child) { return new ItemSectionAnchor(key, child); }

QWidget* ItemWidget::anchorBox(const QString& anchorKey) const {
  for (auto* anchor : content_->findChildren<ItemSectionAnchor*>())
    if (anchor->anchorBox()->objectName() == anchorKey && anchor->isVisibleTo(content_)) return anchor->anchorBox();
  return nullptr;
}

void ItemWidget::rebuild() {
  const auto& texts = textsOf(this);
  ScreenNavTrailScope::provide(this, hubTrail());

  // Section bar, rebuilt with the entries of this build.
  QWidget* actions = options_.sectionBarActions;
  if (sectionBar_) {
    if (actions && actions->parentWidget()) actions->setParent(nullptr);
    sectionBar_->hide();
    sectionBar_->deleteLater();
  }
  sectionBar_ = new ItemSectionsBreadcrumbBar(
      sectionEntries(),
      [this, guard = QPointer<ItemWidget>(this)](int index) {
        if (!guard) return;
        const auto entries = sectionEntries();
        if (index >= 0 && index < int(entries.size())) scrollToSection(entries[std::size_t(index)].anchorKey);
      },
      actions);
  sectionBar_->setObjectName(QStringLiteral("itemSectionsBar"));
  frame_->insertWidget(0, sectionBar_);

  // Info card: rebuilt in view mode; in edit mode made once (and again
  // for another language) and refreshed.
  const bool languageChanged = builtWith_ != &texts;
  builtWith_ = &texts;
  if (!infoSection_ || isView() || languageChanged) {
    const QString pendingTag = tagField_ ? tagField_->text() : QString();
    if (infoSection_) {
      infoSection_->hide();
      infoSection_->deleteLater();
      titleField_ = parentField_ = tagField_ = nullptr;
      addTagButton_ = editIconSlot_ = tagChipsSlot_ = nullptr;
    }
    infoSection_ = sectionAnchor(kInfoAnchor, sectionCard(this, isView() ? buildViewInfo() : buildEditInfo()));
    contentColumn_->insertWidget(0, infoSection_);
    if (tagField_) tagField_->edit()->setText(pendingTag);
  } else {
    refreshTagChips();
    refreshEditIcon();
  }

  rebuildSections();
  updateFrameVisibility();
}

void ItemWidget::rebuildSections() {
  const auto& texts = textsOf(this);
  if (!restSection_) {
    restSection_ = new QWidget();
    restSection_->setObjectName(QStringLiteral("itemPageSections"));
    restLayout_ = new QVBoxLayout(restSection_);
    restLayout_->setContentsMargins(0, 0, 0, 0);
    restLayout_->setSpacing(0);
    contentColumn_->insertWidget(1, restSection_);
  }
  // Block cards live as long as their block is shown, so their own state
  // (a label being edited, revealed values) follows the block; everything
  // else is made anew. The old pieces go later: a rebuild may run from
  // inside one of their buttons.
  QSet<QWidget*> kept;
  for (const auto& slot : blockCards_)
    if (slot.anchor) kept.insert(slot.anchor);
  if (rights_) kept.insert(rights_);
  while (QLayoutItem* entry = restLayout_->takeAt(0)) {
    if (QWidget* w = entry->widget(); w && !kept.contains(w)) {
      w->hide();
      w->deleteLater();
    }
    delete entry;
  }

  json::array& blocks = item_.fieldsBlocks();
  const auto shown = itemPageShownBlocks(blocks, isView());
  const auto positionOf = [&blocks](const json::object* block) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].is_object() && &blocks[i].get_object() == block) return int(i);
    return int(blocks.size());
  };
  QSet<std::int64_t> live;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::int64_t id = *itemPageBlockId(*shown[i]);
    if (live.contains(id)) continue;  // a second block with the same id
    live.insert(id);
    FieldsBlock::Params params = blockParams(id, i == 0, i + 1 == shown.size());
    BlockCard& slot = blockCards_[id];
    if (slot.card) {
      slot.card->setInputs(*shown[i], std::move(params));
    } else {
      slot.card = new FieldsBlock(*shown[i], std::move(params));
      slot.anchor = new ItemSectionAnchor(sectionKeyForBlock(id), slot.card);
    }
    if (i > 0 && !isView()) {
      restLayout_->addSpacing(kBlockGap);
      restLayout_->addWidget(buildSectionActionButtons(texts.itemPageInsertBlankSection(), positionOf(shown[i - 1]) + 1,
                                                       texts.itemPageInsertTemplateSection(), false));
    }
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(slot.anchor);
    slot.anchor->show();
  }
  for (auto it = blockCards_.begin(); it != blockCards_.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    if (it->anchor) {
      it->anchor->hide();
      it->anchor->deleteLater();
    }
    it = blockCards_.erase(it);
  }

  if (!isView()) {
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(buildSectionActionButtons(texts.itemPageAddBlankSection(), int(blocks.size()),
                                                     texts.itemPageAddTemplateSection(), true));
  }
  const QPointer<ItemWidget> guard(this);
  const auto changed = [guard] {
    if (guard) guard->onSectionChanged();
  };
  if (showsLinkedItems()) {
    restLayout_->addSpacing(kBlockGap);
    auto* links =
        new ItemLinkedItemsSection(item_, mode_, changed, item_.vault(AppServices::of(this).controller().openVaults()));
    restLayout_->addWidget(new ItemSectionAnchor(kLinkedItemsAnchor, links));
  }
  if (showsFiles()) {
    restLayout_->addSpacing(kBlockGap);
    auto* files = new ItemFilesSection(
        item_, mode_, changed,
        [guard](const std::string& name) {
          if (guard) guard->onDeleteFile(QString::fromStdString(name));
        },
        [guard](const std::string& name) {
          if (guard) guard->onViewFile(QString::fromStdString(name));
        });
    restLayout_->addWidget(new ItemSectionAnchor(kFilesAnchor, files));
  }
  if (isView()) {
    // One rights card for the page's life: it loads again only for another item.
    if (rights_) {
      rights_->setItem(item_);
    } else {
      rights_ = new ItemAccessRightsSection(item_);
    }
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(rights_);
    rights_->show();
    restLayout_->addSpacing(kBlockGap);
    restLayout_->addWidget(buildDatesCard());
  }
  restLayout_->addSpacing(kBottomSpace);
}

FieldsBlock::Params ItemWidget::blockParams(std::int64_t blockId, bool first, bool last) {
  FieldsBlock::Params params;
  params.mode = mode_;
  params.isFirstBlock = first;
  params.isLastBlock = last;
  try {
    params.vaultIdHash = item_.vaultId();
  } catch (const std::exception&) {
    params.vaultIdHash = 0;
  }
  params.itemId = item_.id();
  const QPointer<ItemWidget> guard(this);
  params.onSetDirty = [guard] {
    if (guard) guard->setDirty();
  };
  params.onMoveBlock = [guard, blockId](int delta) {
    if (guard) guard->moveFieldsBlock(blockId, delta);
  };
  params.onRemoveBlock = [guard, blockId] {
    if (guard) guard->onDeleteBlock(blockId);
  };
  params.onMoveField = [guard](std::int64_t dragged, std::int64_t target) {
    if (guard) guard->onMoveField(dragged, target);
  };
  params.onExtractBlock = [guard, blockId]() -> QCoro::Task<bool> {
    if (!guard) co_return false;
    co_return co_await guard->saveBlockAsChildrenItem(blockId);
  };
  return params;
}

FieldsBlock* ItemWidget::blockCard(std::int64_t blockId) const {
  const auto found = blockCards_.constFind(blockId);
  return found == blockCards_.constEnd() ? nullptr : found->card.data();
}

std::vector<ItemSectionNavEntry> ItemWidget::sectionEntries() const {
  const auto& texts = textsOf(this);
  std::vector<ItemSectionNavEntry> entries{{texts.itemPageInfo(), kInfoAnchor}};
  auto* self = const_cast<ItemWidget*>(this);
  for (json::object* block : itemPageShownBlocks(item_.fieldsBlocks(), isView()))
    entries.push_back({itemPageSectionLabel(*block, texts.itemPageUnnamedSection()),
                       self->sectionKeyForBlock(*itemPageBlockId(*block))});
  if (showsLinkedItems()) entries.push_back({texts.itemLinkedItemsTitle(), kLinkedItemsAnchor});
  if (showsFiles()) entries.push_back({texts.itemFilesTitle(), kFilesAnchor});
  return entries;
}

bool ItemWidget::showsLinkedItems() const { return ItemLinkedItemsSection::isShown(item_, mode_); }

bool ItemWidget::showsFiles() const { return ItemFilesSection::isShown(item_, mode_); }

QString ItemWidget::sectionKeyForBlock(std::int64_t blockId) {
  auto found = blockKeys_.constFind(blockId);
  if (found != blockKeys_.constEnd()) return *found;
  const QString key = QStringLiteral("itemSection_block_%1").arg(++nextBlockKey_);
  blockKeys_.insert(blockId, key);
  return key;
}

void ItemWidget::scrollToSection(const QString& anchorKey) {
  QTimer::singleShot(0, this, [this, anchorKey] {
    QWidget* box = anchorBox(anchorKey);
    if (!box) return;
    scrollToItemSection(QPointer<QAbstractScrollArea>(scroll_), QPointer<QWidget>(box));
  });
}

// ---- Info card ----

QWidget* ItemWidget::buildViewInfo() {
  const auto& texts = textsOf(this);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // Title: copy button, icon, then the title in a field-like frame.
  auto* titleBox = new QWidget();
  titleBox->setObjectName(QStringLiteral("itemViewTitle"));
  auto* titleRow = new QHBoxLayout(titleBox);
  titleRow->setContentsMargins(8, 6, 12, 6);
  titleRow->setSpacing(4);
  titleBox->setStyleSheet(
      QStringLiteral("#itemViewTitle { border: 1px solid %1; border-radius: 6px; }").arg(style::qss(style::kHairline)));
  const QString title = qs(item_.title());
  auto* copy = new OstrelFieldActionIconButton(
      QStringLiteral("content_copy"), texts.itemPageCopyPrefix() + texts.itemPageTitleLabel(),
      [this, guard = QPointer<ItemWidget>(this)] {
        if (!guard) return;
        copyToClipboard(AppServices::of(this).clipboardAutoClear(), qs(item_.title()));
      });
  copy->setObjectName(QStringLiteral("itemViewTitleCopy"));
  titleRow->addWidget(copy);
  if (auto icon = namedItemIcon(item_, Qt::black, 20)) {
    titleRow->addWidget(icon.release());
    titleRow->addSpacing(4);
  }
  // Centred on the copy button: the text is only as tall as its lines.
  if (title.isEmpty()) {
    titleRow->addWidget(
        plainLabel(texts.itemPageTitleHint(), style::font(14), style::kHintInk, QStringLiteral("itemViewTitleHint")), 1,
        Qt::AlignVCenter);
  } else {
    titleRow->addWidget(
        searchableText(title, style::font(14, 600), kTextColor, QStringLiteral("itemViewTitleText"), true), 1,
        Qt::AlignVCenter);
  }
  column->addWidget(titleBox);

  // Parent path in the stored vault.
  const auto& vaults = AppServices::of(this).controller().openVaults();
  if (Vault* vault = item_.vault(vaults)) {
    std::vector<std::string> names{vault->name()};
    auto titles = vault->getItemParentsTitles(item_.id());
    std::reverse(titles.begin(), titles.end());
    names.insert(names.end(), titles.begin(), titles.end());
    QStringList kept;
    for (const auto& name : names)
      if (!utils::trimText(name).empty()) kept << qs(name);
    if (!kept.isEmpty()) {
      column->addWidget(new OstrelFieldLabel(texts.itemPageParentLabelView(), QStringLiteral("folder"), 14));
      column->addWidget(searchableText(kept.join(QStringLiteral(" > ")), style::font(14), kTextColor,
                                       QStringLiteral("itemViewParentPath"), true));
    }
  }

  QStringList tags;
  for (const auto& tag : item_.tagTexts()) tags << qs(tag);
  if (!tags.isEmpty()) {
    std::function<void(const QString&)> tap;
    if (options_.onTagTap) tap = [this](const QString& tag) { options_.onTagTap(tag); };
    auto* chips = new OstrelTagChipWrap(tags, {}, std::move(tap));
    column->addWidget(chips);
  }
  return body;
}

QWidget* ItemWidget::buildEditInfo() {
  const auto& texts = textsOf(this);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new OstrelSectionTitle(texts.itemPageInfo()));

  column->addWidget(new OstrelFieldLabel(texts.itemPageTitleLabel(), QStringLiteral("vpn_key"), 12));
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  auto* iconButton = new ItemIconButton();
  iconButton->setToolTip(texts.pickAnIcon());
  connect(iconButton, &QAbstractButton::clicked, this, [this] { openIconPicker(); });
  editIconSlot_ = iconButton;
  titleRow->addWidget(iconButton);
  titleField_ = new OstrelTextField(OstrelInputDecoration{.hintText = texts.itemPageTitleHint()});
  titleField_->setObjectName(QStringLiteral("itemTitleField"));
  titleField_->edit()->setText(qs(item_.title()));
  connect(titleField_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) { onTitleEdited(text); });
  titleRow->addWidget(titleField_, 1);
  column->addLayout(titleRow);

  column->addWidget(new OstrelFieldLabel(texts.itemPageParentLabelEdit(), QStringLiteral("folder"), 14));
  parentField_ = new OstrelTextField(OstrelInputDecoration{.hintText = texts.itemPageParentHint()});
  parentField_->setObjectName(QStringLiteral("itemParentField"));
  parentField_->edit()->setReadOnly(true);
  parentField_->edit()->setText(qs(parent_.name));
  parentField_->edit()->setCursor(Qt::PointingHandCursor);
  forwardLeftClicks(parentField_->edit(), [this] { openParentPicker(); });
  column->addWidget(parentField_);

  column->addWidget(new OstrelFieldLabel(texts.itemPageTagsLabel(), QStringLiteral("label"), 14));
  tagField_ = new OstrelTextField(OstrelInputDecoration{.hintText = texts.itemPageTagHint()});
  tagField_->setObjectName(QStringLiteral("itemTagField"));
  auto* tagButtons = new QWidget();
  auto* tagButtonsRow = new QHBoxLayout(tagButtons);
  tagButtonsRow->setContentsMargins(0, 0, 0, 0);
  tagButtonsRow->setSpacing(0);
  auto* add = fieldIconButton(QStringLiteral("itemAddTag"), texts.itemPageAddTag(), QStringLiteral("add"), 20);
  add->hide();
  connect(add, &QToolButton::clicked, this, [this] { commitPendingTag(); });
  addTagButton_ = add;
  tagButtonsRow->addWidget(add);
  auto* pick =
      fieldIconButton(QStringLiteral("itemPickTags"), texts.itemPageTagsLabel(), QStringLiteral("arrow_drop_down"), 24);
  connect(pick, &QToolButton::clicked, this, [this] { openTagPicker(); });
  tagButtonsRow->addWidget(pick);
  tagField_->setSuffix(tagButtons);
  connect(tagField_->edit(), &QLineEdit::textChanged, this, [this] { onPendingTagEdited(); });
  connect(tagField_->edit(), &QLineEdit::returnPressed, this, [this] { commitPendingTag(); });
  column->addWidget(tagField_);

  auto* chipsSlot = new QWidget();
  auto* chipsColumn = new QVBoxLayout(chipsSlot);
  chipsColumn->setContentsMargins(0, 0, 0, 0);
  tagChipsSlot_ = chipsSlot;
  column->addWidget(chipsSlot);
  refreshTagChips();
  refreshEditIcon();
  return body;
}

void ItemWidget::refreshTagChips() {
  if (!tagChipsSlot_) return;
  auto* layout = tagChipsSlot_->layout();
  while (auto* entry = layout->takeAt(0)) {
    if (auto* w = entry->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete entry;
  }
  QStringList tags;
  for (const auto& tag : item_.tagTexts()) tags << qs(tag);
  tagChipsSlot_->setVisible(!tags.isEmpty());
  if (tags.isEmpty()) return;
  auto* wrap = new OstrelTagChipWrap(tags, [this](const QString& tag) { deleteTag(tag); });
  wrap->setObjectName(QStringLiteral("itemTagChips"));
  layout->addWidget(wrap);
  wrap->show();
}

void ItemWidget::refreshEditIcon() {
  auto* button = static_cast<ItemIconButton*>(editIconSlot_);
  if (!button) return;
  for (auto* child : button->findChildren<GlyphIconWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
  if (auto icon = namedItemIcon(item_, QColor::fromRgba(kTextColor), 20)) {
    GlyphIconWidget* glyph = icon.release();
    glyph->setParent(button);
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    glyph->resize(20, 20);
    glyph->move(10, 10);
    glyph->show();
    button->setInitials({});
  } else {
    button->setInitials(qs(utils::twoLettersFromText(titleField_ ? titleField_->text().toStdString() : item_.title())));
  }
}

void ItemWidget::onTitleEdited(const QString& text) {
  const std::string typed = text.toStdString();
  if (typed != item_.title()) {
    item_.setTitle(typed);
    setDirty();
  }
  ScreenNavTrailScope::provide(this, hubTrail());
  refreshEditIcon();
}

void ItemWidget::onPendingTagEdited() {
  if (addTagButton_) addTagButton_->setVisible(!tagField_->text().trimmed().isEmpty());
}

void ItemWidget::scheduleTitleAutofocus() {
  if (!options_.autofocusTitleField || mode_ != ItemOpenMode::edit) return;
  // Two frames: the page and the route's transition are laid out by then.
  QTimer::singleShot(0, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (isVisible() && mode_ == ItemOpenMode::edit && titleField_) titleField_->edit()->setFocus();
    });
  });
}

// ---- tags and parent ----

void ItemWidget::commitPendingTag() {
  if (!tagField_) return;
  const QString tag = tagField_->text().trimmed();
  if (tag.isEmpty()) return;
  const std::string text = tag.toStdString();
  const auto tags = item_.tagTexts();
  if (std::find(tags.begin(), tags.end(), text) == tags.end()) {
    item_.tags().push_back(json::string(text));
    refreshTagChips();
    setDirty();
  }
  tagField_->edit()->clear();
}

void ItemWidget::deleteTag(const QString& tag) {
  json::array& tags = item_.tags();
  const std::string text = tag.toStdString();
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    if (it->is_string() && it->get_string() == text) {
      tags.erase(it);
      break;
    }
  }
  rebuild();
  setDirty();
}

void ItemWidget::updateParentCtrl(bool setDirty) {
  if (parentField_) parentField_->edit()->setText(qs(parent_.name));
  if (setDirty) {
    if (options_.onUpdateParent) options_.onUpdateParent(parent_);
    this->setDirty();
  }
}

QCoro::Task<> ItemWidget::openIconPicker() {
  QPointer<ItemWidget> guard(this);
  Navigator* navigator = Navigator::of(this);
  if (!navigator) co_return;
  std::optional<std::pair<QString, QColor>> chosen;
  IconPickerParams params;
  params.onSelected = [&chosen](const QString& title, const QColor& color) { chosen.emplace(title, color); };
  if (auto name = item_.object().if_contains("iconName"); name && name->is_string())
    params.currentIconTitle = qs(std::string(name->get_string()));
  if (item_.iconColor()) params.currentColor = itemIconColor(item_, {});
  params.breadcrumb = hubTrail().append(textsOf(this).pickAnIcon());
  auto* picker = new IconPicker(std::move(params));
  co_await navigator->push(picker);
  if (!guard || !chosen) co_return;
  const auto currentName = item_.iconName();
  const auto currentColor = item_.iconColor();
  const bool sameName = currentName.value_or("") == chosen->first.toStdString();
  const bool sameColor =
      currentColor && utils::colorToHex(*currentColor) == utils::colorToHex(toCoreColor(chosen->second));
  if (sameName && sameColor) co_return;
  item_.setIconName(chosen->first.toStdString());
  item_.setIconColor(toCoreColor(chosen->second));
  rebuild();
  setDirty();
}

QCoro::Task<> ItemWidget::openTagPicker() {
  QPointer<ItemWidget> guard(this);
  const auto entries = itemPageTagPickerEntries(AppServices::of(this).controller().listTags(), item_.tagTexts());
  QStringList selected;
  for (const auto& tag : item_.tagTexts()) selected << qs(tag);
  const auto result = co_await showEntriesDlg(this, entries, selected, textsOf(this).itemPageSelectTags());
  if (!guard || !result) co_return;
  json::array tags;
  for (const QString& tag : *result) tags.push_back(json::string(tag.toStdString()));
  item_.setTags(std::move(tags));
  rebuild();
  setDirty();
}

QCoro::Task<> ItemWidget::openParentPicker() {
  QPointer<ItemWidget> guard(this);
  const auto picked =
      co_await showParentDlg(this, item_.id(), parent_.vaultItem(), textsOf(this).itemPageChangeParent());
  if (!guard) co_return;
  auto next = itemPagePickedParent(parent_, picked, AppServices::of(this).controller());
  if (!next) co_return;
  parent_ = std::move(*next);
  updateParentCtrl(true);
}

// ---- blocks ----

void ItemWidget::moveFieldsBlock(std::int64_t blockId, std::int64_t delta) {
  if (!item_.shiftFieldsBlock(blockId, delta)) return;
  rebuild();
  setDirty();
}

void ItemWidget::onDeleteBlock(std::int64_t blockId) {
  json::array& blocks = item_.fieldsBlocks();
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->is_object() && itemPageBlockId(it->get_object()) == blockId) {
      blocks.erase(it);
      break;
    }
  }
  rebuild();
}

void ItemWidget::onMoveField(std::int64_t fieldId, std::int64_t targetId) {
  item_.moveField(fieldId, targetId);
  rebuild();
  setDirty();
}

QCoro::Task<bool> ItemWidget::saveBlockAsChildrenItem(std::int64_t blockId) {
  QPointer<ItemWidget> guard(this);
  AppServices& services = AppServices::of(this);
  Vault* vault = item_.vault(services.controller().openVaults());
  if (!vault) co_return false;
  const json::object* block = nullptr;
  for (const auto& entry : item_.fieldsBlocks())
    if (entry.is_object() && itemPageBlockId(entry.get_object()) == blockId) block = &entry.get_object();
  if (!block) co_return false;
  // A child needs a stored parent: an item that was never saved has none,
  // and the block must not leave the edit for the vault's top level.
  if (item_.id() == 0 || !vault->findItem(item_.id())) {
    showErrorSnackBar(this, textsOf(this).itemPageExtractNeedsStoredItem());
    co_return false;
  }
  std::string title = textsOf(this).itemPageNewItemTitle().toStdString();
  if (const auto* label = block->if_contains("label"); label && label->is_string())
    title = std::string(label->get_string());
  ItemWrapper child = ItemWrapper::create(title, *vault);
  child.object()["fields_blocks"] = json::array{*block};
  try {
    vault->addItem(std::move(child.object()), item_.id());
  } catch (const std::exception&) {
    if (guard) showErrorSnackBar(this, textsOf(this).itemPageExtractFailed());
    co_return false;
  }
  if (guard) {
    rebuild();
    // The new child shows in the tree only after its lists load again.
    if (MainScreenState* main = AppServices::of(this).controllerKeys().mainScreenKey()->currentState())
      main->refreshPage(true);
  }
  co_return true;
}

void ItemWidget::onSectionChanged() {
  rebuild();
  setDirty();
}

QCoro::Task<> ItemWidget::onDeleteFile(const QString& storedName) {
  QPointer<ItemWidget> guard(this);
  const bool removed = co_await confirmDeleteItemFile(this, item_, storedName.toStdString());
  if (!guard || !removed) co_return;
  rebuild();
  setDirty();
}

void ItemWidget::onViewFile(const QString& storedName) {
  openItemFileViewer(this, item_, storedName.toStdString(), hubTrail());
}

void ItemWidget::openHistory() {
  MainScreenState* main = AppServices::of(this).controllerKeys().mainScreenKey()->currentState();
  if (!main) return;
  VaultItem address;
  try {
    address = item_.vaultItem();
  } catch (const std::exception&) {
    return;
  }
  main->onOpenItem(address, ItemOpenMode::history);
}

// ---- section actions ----

QWidget* ItemWidget::buildSectionActionButtons(const QString& blankLabel, int position, const QString& templateLabel,
                                               bool includePaste) {
  std::vector<QWidget*> buttons;
  auto* blank = styledButton(itemPageSectionButtonLabel(blankLabel), outlinedBtnStyle(),
                             QStringLiteral("itemAddBlankSection_%1").arg(position));
  connect(blank, &QPushButton::clicked, this, [this, position] { addGenericBlockAt(position); });
  buttons.push_back(blank);
  auto* templ = styledButton(itemPageSectionButtonLabel(templateLabel), outlinedBtnStyle(),
                             QStringLiteral("itemAddTemplateSection_%1").arg(position));
  connect(templ, &QPushButton::clicked, this, [this, position] { addTemplateBlockAt(position); });
  buttons.push_back(templ);
  if (includePaste && AppServices::of(this).controller().hasCopiedFieldsBlockOrItem()) {
    auto* paste = styledButton(textsOf(this).itemPagePasteFromClipboard(), outlinedBtnStyle(),
                               QStringLiteral("itemPasteSection"));
    connect(paste, &QPushButton::clicked, this, [this] { pasteCopiedDataToItem(); });
    buttons.push_back(paste);
  }
  auto* wrap = new CentredWrap(std::move(buttons), 6, 8);
  wrap->setObjectName(QStringLiteral("itemSectionActions"));
  return wrap;
}

void ItemWidget::addGenericBlockAt(int position) {
  AppServices& services = AppServices::of(this);
  std::optional<std::string> login;
  if (Vault* vault = item_.vault(services.controller().openVaults())) login = vault->defaultLogin();
  auto block = createFieldBlockOfType("generic", login, *services.settings().settings());
  if (!block) return;
  insertBlockAt(std::move(*block), position);
}

void ItemWidget::insertBlockAt(json::object block, int position) {
  json::array& blocks = item_.fieldsBlocks();
  const auto at = std::clamp<std::size_t>(std::size_t(std::max(position, 0)), 0, blocks.size());
  const auto id = itemPageBlockId(block);
  blocks.insert(blocks.begin() + std::ptrdiff_t(at), std::move(block));
  rebuild();
  setDirty();
  if (id) scrollToSection(sectionKeyForBlock(*id));
}

QCoro::Task<> ItemWidget::addTemplateBlockAt(int position) {
  QPointer<ItemWidget> guard(this);
  AppServices& services = AppServices::of(this);
  if (!item_.vault(services.controller().openVaults())) co_return;
  const auto settings = services.settings().settings();
  const auto type = co_await showFieldBlockTypePicker(this, listItemTypes(*settings));
  if (!guard || !type) co_return;
  Vault* vault = item_.vault(services.controller().openVaults());
  if (!vault) co_return;
  auto block = createFieldBlockOfType(*type, vault->defaultLogin(), *services.settings().settings());
  if (!block) co_return;
  if (const auto* label = block->if_contains("label"); label && label->is_string() && !label->get_string().empty())
    item_.tags().push_back(label->get_string());
  insertBlockAt(std::move(*block), position);
}

void ItemWidget::pasteCopiedDataToItem() {
  auto pasted = itemPagePastedBlocks(AppServices::of(this).controller().copiedData());
  if (pasted.empty()) return;
  const auto target = itemPageBlockId(pasted.front());
  json::array& blocks = item_.fieldsBlocks();
  for (auto& block : pasted) blocks.push_back(std::move(block));
  rebuild();
  setDirty();
  if (target) scrollToSection(sectionKeyForBlock(*target));
}

// ---- dates ----

QWidget* ItemWidget::buildDatesCard() {
  const auto& texts = textsOf(this);
  AppServices& services = AppServices::of(this);
  const DateConverter dates(services.clock(), &DateConverter::systemLocalTime);
  const TextLanguage language = texts.isFrench() ? TextLanguage::French : TextLanguage::English;
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("itemDatesCard"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const auto addRow = [&](const QString& caption, std::optional<std::int64_t> time, const QString& name) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    QString date = time ? qs(dates.timestampToDate(*time)) : texts.itemPageNever();
    auto* captionLabel = searchableText(caption, style::font(13), style::kBodyInk, {}, false);
    auto* dateLabel = searchableText(date, style::font(13, 600), kTextColor, name, false);
    auto* ageLabel =
        searchableText(qs(dates.timeToNow(time, language)), style::font(12), style::kHintInk, name + "Age", false);
    // A date is short: kept on one line rather than wrapped early by the row.
    dateLabel->setMinimumWidth(QFontMetrics(style::font(13, 600)).horizontalAdvance(date) + 2);
    dateLabel->setCursor(Qt::PointingHandCursor);
    forwardLeftClicks(dateLabel, [this] { openHistory(); });
    row->addWidget(captionLabel);
    row->addWidget(dateLabel);
    row->addStretch(1);
    row->addWidget(ageLabel);
    column->addLayout(row);
  };
  std::optional<std::int64_t> created, updated;
  try {
    created = item_.created();
    updated = item_.updated();
  } catch (const std::exception&) {
  }
  addRow(texts.itemPageCreated(), created, QStringLiteral("itemCreatedDate"));
  addRow(texts.itemPageUpdated(), updated, QStringLiteral("itemUpdatedDate"));
  return sectionCard(this, body);
}

}  // namespace ostrel
