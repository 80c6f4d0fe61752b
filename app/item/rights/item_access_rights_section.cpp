/*
 * Shows which users can reach one item and lets a right be set or removed for each of them. The
 * first show, a change of item and the end of a write all lead to load(), which asks the rights
 * service for the item's entries and then calls rebuild(). That clears the layout and draws it
 * again from loading_, loadError_ and entries_. Two members guard the wait in load(): alive_ tells
 * the resumed coroutine whether the widget still exists, and loadGeneration_ whether its answer is
 * still wanted. A write never patches entries_; it loads again, so the rows come from what is
 * stored.
 */
#include "app/item/rights/item_access_rights_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/app/app_services.h"
#include "app/item/form/item_extras_section_card.h"
#include "app/item/search/item_searchable_text.h"
#include "app/item/search/item_text_search_host.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/errors.h"
#include "core/rights/rights_service.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {
namespace {

constexpr QRgb kActionInk = style::kAccent;
constexpr QRgb kName = style::kTitleInk;
constexpr QRgb kSecondary = style::kHintInk;

QFont linkFont() { return style::font(14, 600); }

// The strip that shows or hides the users without a level.
class OtherUsersToggle : public QWidget {
 public:
  // The expanded flag only picks the arrow. A strip never changes its own state: the tap makes the
  // section rebuild and put a new strip in its place.
  OtherUsersToggle(const QString& text, bool expanded, std::function<void()> onTap) : onTap_(std::move(onTap)) {
    setObjectName("itemAccessOtherUsers");
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(6);
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap(expanded ? "expand_less" : "expand_more", QColor::fromRgba(kActionInk), 20,
                                        devicePixelRatioF()));
    label_ = new QLabel(text);
    style::applyText(label_, linkFont(), QColor::fromRgba(kActionInk));
    row->addWidget(icon);
    row->addWidget(label_, 1);
  }
  QString text() const { return label_->text(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The button must come up inside the strip, so dragging off before the release cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }
  void enterEvent(QEnterEvent*) override {
    hover_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hover_ = false;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    if (!hover_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style::withOpacity(kActionInk, 0.06));
    p.drawRoundedRect(rect(), 10, 10);
  }

 private:
  std::function<void()> onTap_;
  QLabel* label_;
  bool hover_ = false;
};

}  // namespace

ItemAccessRightsSection::ItemAccessRightsSection(const ItemWrapper& item, QWidget* parent)
    : QWidget(parent), alive_(std::make_shared<bool>(true)) {
  setObjectName("itemAccessRightsSection");
  itemId_ = item.id();
  // Only the two ids are kept from the item. The rights themselves are not read before the first
  // show.
  vaultIdHash_ = item.vaultIdOrZero();
  content_ = new QWidget();
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  contentLayout_->setSpacing(0);
  // The title stays empty until rebuild() sets it from the window's texts.
  card_ = new ItemExtrasSectionCard(QString(), {content_});
  card_->setObjectName("itemAccessRightsCard");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card_);
  // Built before the card joins its window, and kept across a change of
  // language: its texts follow the window's language.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    // builtWith_ holds the address of the texts last drawn with. When it differs, the rows are
    // drawn again from the entries in memory, without a new read.
    if (&texts != builtWith_) rebuild();
  });
}

// Running coroutines hold their own copy of this shared pointer, so the flag outlives the widget
// and they can read it after their wait.
ItemAccessRightsSection::~ItemAccessRightsSection() { *alive_ = false; }

void ItemAccessRightsSection::setItem(const ItemWrapper& item) {
  const std::int64_t id = item.id();
  const std::int64_t vault = item.vaultIdOrZero();
  // The same item in the same vault keeps its rows and starts no read. Both parts count, as the id
  // is looked up within one vault.
  if (id == itemId_ && vault == vaultIdHash_) return;
  itemId_ = id;
  vaultIdHash_ = vault;
  // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on without
  // its task object.
  load();
}

void ItemAccessRightsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it appears again; only the first one loads.
  if (loadedOnce_) return;
  loadedOnce_ = true;
  load();
}

// Looked up at each use instead of being kept, so a vault that has closed meanwhile gives null and
// no stale pointer. Callers must check for null.
Vault* ItemAccessRightsSection::vault() const {
  return AppServices::of(this).controller().openVaultList().byIdHash(vaultIdHash_);
}

QCoro::Task<> ItemAccessRightsSection::load() {
  // Each call takes a new number. If setItem() starts load 2 while load 1 waits, load 1 resumes
  // with 1 against 2 and leaves without touching the state.
  const std::uint64_t generation = ++loadGeneration_;
  std::shared_ptr<bool> alive = alive_;
  Vault* open = vault();
  if (open == nullptr) {
    // With no open vault the list is empty, not unset, so rebuild() shows the "no users" text and
    // no error. The number was already raised above, so an older load still running cannot
    // overwrite this.
    entries_ = std::vector<ItemUserRightEntry>();
    loadError_.clear();
    loading_ = false;
    rebuild();
    co_return;
  }
  // Drawn before the wait, so the ring replaces the old rows and no right can be changed from them
  // while the read runs.
  loading_ = true;
  rebuild();
  // The tree is read here, on the thread that owns the vault.
  auto job = [items = RightsVaultItems::of(*open), itemId = itemId_](const RightsService& rights) {
    return rights.usersWithRightsForItem(items, itemId);
  };
  std::vector<ItemUserRightEntry> loaded;
  // Kept whole (its kind picks the words) and worded only once the card is
  // known to be still there.
  std::exception_ptr failure;
  try {
    loaded = co_await AppServices::of(this).rights().run(std::move(job));
  } catch (const Error&) {
    failure = std::current_exception();
  }
  // The flag must be tested first: loadGeneration_ is a member and cannot be read once the widget
  // is gone.
  if (!*alive || generation != loadGeneration_) co_return;
  QString error;
  if (failure) {
    try {
      // Thrown again only to get the typed error back for its wording.
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      error = errorToastText(e, appTextsOrEnglish(this));
    }
  }
  // Rights that do not read are not "no rights": nothing is offered to change.
  loadError_ = error;
  entries_ = error.isEmpty() ? std::optional(std::move(loaded)) : std::nullopt;
  loading_ = false;
  // Counts only loads that reach this point. One that was overtaken, or that found no open vault,
  // is not counted.
  ++loadsEnded_;
  rebuild();
}

// Shared path for both changes: a level stores an explicit right, nullopt removes it. Without an
// open vault nothing is written and nothing is loaded again.
QCoro::Task<> ItemAccessRightsSection::writeRight(std::string userId, std::optional<ItemRightLevel> level) {
  Vault* open = vault();
  if (open == nullptr) co_return;
  std::shared_ptr<bool> alive = alive_;
  // The job takes its own path, user and item id and no pointer to the widget or the vault. A
  // setItem() during the write therefore cannot turn it to another item.
  auto job = [path = open->path(), userId = std::move(userId), itemId = itemId_, level](const RightsService& rights) {
    if (level)
      rights.vaultStorage(path).setExplicitRight({userId, itemId, *level});
    else
      rights.vaultStorage(path).removeExplicitRight(userId, itemId);
  };
  co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(std::move(job)));
  // Written or not, the card shows what is stored now.
  if (*alive) co_await load();
}

QCoro::Task<> ItemAccessRightsSection::setRight(std::string userId, ItemRightLevel level) {
  return writeRight(std::move(userId), level);
}

QCoro::Task<> ItemAccessRightsSection::removeRight(std::string userId) {
  return writeRight(std::move(userId), std::nullopt);
}

// Draws one of three states, tested in this order: loading, failed, loaded. Loading returns early
// and so has no manage button; the other two end with it.
void ItemAccessRightsSection::rebuild() {
  while (QLayoutItem* item = contentLayout_->takeAt(0)) {
    // Deletion is deferred because rebuild() can run inside the tap handler of a strip in this
    // very layout, which must survive until its handler returns.
    if (QWidget* w = item->widget()) w->deleteLater();
    // takeAt() hands over the layout item, which does not own its widget, so the two are freed
    // separately.
    delete item;
  }
  // The language is known once the card sits in its window.
  const AppLocalizations& texts = appTextsOrEnglish(this);
  builtWith_ = &texts;
  card_->setTitle(texts.itemAccessRightsTitle());
  if (loading_) {
    auto* spinner = new ProgressRing(22, QColor::fromRgba(kActionInk), 2);
    spinner->setObjectName("itemAccessLoading");
    contentLayout_->addSpacing(12);
    contentLayout_->addWidget(spinner, 0, Qt::AlignLeft);
    contentLayout_->addSpacing(12);
    return;
  }
  if (!loadError_.isEmpty()) {
    auto* message = new QLabel(loadError_);
    message->setObjectName("itemAccessError");
    message->setWordWrap(true);
    style::applyText(message, style::font(14), QColor::fromRgba(style::kErrorRed));
    contentLayout_->addWidget(message);
    contentLayout_->addSpacing(8);
  } else {
    // These point into entries_, which stays unchanged until the rows are built; nothing keeps the
    // pointers afterwards.
    std::vector<const ItemUserRightEntry*> withLevel;
    std::vector<const ItemUserRightEntry*> others;
    static const std::vector<ItemUserRightEntry> kNone;
    // An explicit level counts even when it is ItemRightLevel::none, so a user blocked on purpose
    // stays in the upper list. Only users with neither level go behind the strip: of 5 users with
    // 2 such levels, the strip says 3.
    for (const ItemUserRightEntry& entry : entries_ ? *entries_ : kNone)
      (entry.effective || entry.explicitLevel ? withLevel : others).push_back(&entry);
    if (withLevel.empty() && others.empty()) {
      auto* none = new QLabel(texts.rightsNoUsersDefined());
      none->setObjectName("itemAccessNoUsers");
      style::applyText(none, style::font(14), QColor::fromRgba(kSecondary));
      contentLayout_->addWidget(none);
      contentLayout_->addSpacing(8);
    } else {
      for (const ItemUserRightEntry* entry : withLevel) contentLayout_->addWidget(buildRow(*entry));
      if (!others.empty()) {
        contentLayout_->addWidget(
            new OtherUsersToggle(texts.itemAccessOtherUsers(QString::number(others.size())), showOtherUsers_, [this] {
              // The choice lives in the section, not in the strip, so it survives the rebuild and
              // later loads.
              showOtherUsers_ = !showOtherUsers_;
              rebuild();
            }));
        if (showOtherUsers_)
          for (const ItemUserRightEntry* entry : others) contentLayout_->addWidget(buildRow(*entry));
      }
    }
  }
  auto* manage = new QPushButton(texts.itemAccessManage());
  manage->setObjectName("itemAccessManage");
  manage->setCursor(Qt::PointingHandCursor);
  manage->setFlat(true);
  manage->setFont(linkFont());
  manage->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-align: left; }")
                            .arg(style::qss(style::accentInkOn(this, itemSectionCardDecoration(this).fill, 4.5))));
  // The vault is looked up at the click, as it may have closed since the button was made; then the
  // click does nothing.
  connect(manage, &QPushButton::clicked, this, [this] {
    if (Vault* open = vault()) openVaultRightsScreen(this, open);
  });
  contentLayout_->addSpacing(4);
  contentLayout_->addWidget(manage, 0, Qt::AlignLeft);
}

QWidget* ItemAccessRightsSection::buildRow(const ItemUserRightEntry& entry) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* row = new QWidget();
  row->setObjectName("itemAccessRow");
  row->setProperty("userId", QString::fromStdString(entry.user.uid));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(0);
  layout->addWidget(new RightsIconBox("person_outline", QColor::fromRgba(kActionInk), 32, 18));
  layout->addSpacing(10);
  // Searchable, so the in-item find also finds the users' names.
  ItemSearchableText::Options nameOptions;
  nameOptions.style.font = style::font(14, 500);
  nameOptions.style.color = QColor::fromRgba(kName);
  nameOptions.maxLines = 1;
  nameOptions.overflow = ItemTextOverflow::Ellipsis;
  auto* name = new ItemSearchableText(QString::fromStdString(entry.user.name), nameOptions);
  name->setObjectName("itemAccessUserName");
  name->setMinimumWidth(40);
  // With the Ignored policy and the stretch of 1, the name takes the width left by the badge and
  // the menu, down to 40 pixels. A long name is cut and does not push them out.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(name, 1, Qt::AlignVCenter);
  // Copied because the handlers below run later, when a new load may already have replaced the
  // entry.
  const std::string uid = entry.user.uid;
  // The effective level is shown first and the explicit one only stands in when there is none. The
  // handler removes the explicit right.
  if (entry.explicitLevel) {
    auto* badge = new RightsLevelBadge(
        entry.effective.value_or(*entry.explicitLevel), [this, uid] { removeRight(uid); }, texts.rightsBlocked());
    badge->setObjectName("itemAccessExplicitBadge");
    layout->addWidget(badge);
    // An inherited level has no explicit right behind it, so its badge gets no handler to remove
    // one.
    layout->addSpacing(4);
  } else if (entry.effective) {
    auto* badge = new RightsInheritedLevelBadge(*entry.effective, texts.rightsInherited());
    badge->setObjectName("itemAccessInheritedBadge");
    badge->setToolTip(texts.rightsInherited());
    layout->addWidget(badge);
    layout->addSpacing(4);
  }
  auto* menu = new ItemRightTuneMenu(entry.explicitLevel.has_value(), [this, uid](ItemRightMenuChoice choice) {
    switch (choice) {
      // Reset deletes the explicit right, after which the user may show an inherited level again.
      // That differs from none below, which stores an explicit right of its own.
      case ItemRightMenuChoice::reset:
        removeRight(uid);
        return;
      case ItemRightMenuChoice::ro:
        setRight(uid, ItemRightLevel::ro);
        return;
      case ItemRightMenuChoice::rw:
        setRight(uid, ItemRightLevel::rw);
        return;
      case ItemRightMenuChoice::none:
        setRight(uid, ItemRightLevel::none);
        return;
    }
  });
  menu->setObjectName("itemAccessTuneMenu");
  layout->addWidget(menu);
  return new ItemExtrasSectionRow(row);
}

}  // namespace ostrel

#include "moc_item_access_rights_section.cpp"
