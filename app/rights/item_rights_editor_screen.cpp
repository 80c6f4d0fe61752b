/*
 * Shows the items of one open vault as an indented list and lets the user set or remove a rights
 * user's explicit level on each. load() fetches users and stored rights in one job,
 * recomputeEffective() derives from them what each item inherits, and buildContent() draws both.
 * Choosing another user works from the data already held, while another vault or a write loads
 * again. The vault is kept by id and looked up when needed, so one closed meanwhile reads as null.
 * A generation number lets a load notice that a newer one has started and drop its result.
 */
#include "app/rights/item_rights_editor_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/rights/rights_service.h"
#include "core/vault/item_outline.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

// The result of one load job. Users and rights travel together, so the screen replaces both at the
// same time.
struct ItemRightsLoaded {
  std::vector<RightsUser> users;
  std::vector<ExplicitItemRight> rights;
};

}  // namespace

// The vault must not be null: its id is read here and the pointer is not kept. The base class is
// initialised before the members, so the frame copies trail before it is moved into trail_.
ItemRightsEditorScreen::ItemRightsEditorScreen(const AppLocalizations& texts, Vault* vault,
                                               std::optional<std::string> initialUserId, ScreenNavTrail trail,
                                               QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.rightsEditItemAccess(),
                         .titleLines = 2,
                         .trail = trail,
                         .titleIn = [](const AppLocalizations& t) { return t.rightsEditItemAccess(); }},
                        parent),
      vaultId_(vault->id()),
      initialUserId_(std::move(initialUserId)),
      trail_(std::move(trail)) {
  setObjectName("itemRightsEditorScreen");
  load();
}

// Null when no app services are found or the vault is no longer open, so callers test the result.
Vault* ItemRightsEditorScreen::vault() const {
  AppServices* services = AppServices::find(this);
  return services ? services->controller().openVaultList().byId(vaultId_) : nullptr;
}

// No value means that nothing is stored for the selected user on this item. That differs from
// ItemRightLevel::none, which is a stored level of its own.
std::optional<ItemRightLevel> ItemRightsEditorScreen::explicitFor(std::int64_t itemId) const {
  if (!selectedUser_) return std::nullopt;
  for (const ExplicitItemRight& right : rights_)
    if (right.userId == *selectedUser_ && right.itemId == itemId) return right.level;
  return std::nullopt;
}

// An item missing from the map counts as invisible, and so does every item while the map is empty.
EffectiveItemRight ItemRightsEditorScreen::effectiveFor(std::int64_t itemId) const {
  const auto it = effective_.find(itemId);
  return it == effective_.end() ? EffectiveItemRight::invisible : it->second;
}

QCoro::Task<> ItemRightsEditorScreen::load() {
  QPointer<ItemRightsEditorScreen> self = this;
  // If load 1 is waiting when another vault is chosen, load 2 raises generation_ to 2. Load 1 then
  // resumes with its own 1, sees the difference and returns without drawing.
  const int generation = ++generation_;
  Vault* open = vault();
  if (open == nullptr) {
    popRightsPage(this);
    co_return;
  }
  showLoading();
  // Copied before the await, as the vault may be closed while the job runs; the error page needs
  // the path too.
  const std::filesystem::path vaultFolder = open->path();
  auto job = [path = vaultFolder](const RightsService& rights) {
    ItemRightsLoaded out;
    out.users = rights.listUsers();
    out.rights = rights.vaultStorage(path).loadExplicitRights();
    return out;
  };
  ItemRightsLoaded loaded;
  try {
    loaded = co_await AppServices::of(this).rights().run(job);
  } catch (const Error& error) {
    // Rights that do not read are not "no rights": nothing is offered to change.
    if (self && generation == generation_) {
      // The callback stays with the error page after this coroutine has ended, hence the guarded
      // pointer.
      showLoadError(error, vaultFolder, [self] {
        if (self) self->load();
      });
      // Counts loads that ended with something drawn, an error here or the content below.
      // Overtaken loads and those that leave the page do not count.
      ++loadsEnded_;
    }
    co_return;
  }
  if (!self || generation != generation_) co_return;
  if (loaded.users.empty()) {
    // Taken before the page is popped, because this screen may not outlive that. The rest of the
    // branch uses only these locals.
    QPointer<QWidget> window = this->window();
    const ScreenNavTrail trail = trail_;
    popRightsPage(this);
    if (!window) co_return;
    auto asking = showNoUsersDefinedDialog(window);
    // A declined question ends here, and so does a window that closed while it was open.
    if (!co_await std::move(asking) || !window) co_return;
    co_await openUsersListScreen(window, trail);
    co_return;
  }
  users_ = std::move(loaded.users);
  rights_ = std::move(loaded.rights);
  // Only the first successful load picks a user, so a reload after a write keeps the choice. With
  // users u1 and u2, an initial id of u7 is unknown and u1 is taken; the list is not empty at this
  // point.
  if (!selectedUser_) {
    const bool known = initialUserId_ && std::any_of(users_.begin(), users_.end(), [&](const RightsUser& user) {
                         return user.uid == *initialUserId_;
                       });
    selectedUser_ = known ? *initialUserId_ : users_.front().uid;
  }
  // Has to precede buildContent(), which reads effective_ for the badges.
  recomputeEffective();
  showContent(buildContent());
  ++loadsEnded_;
}

void ItemRightsEditorScreen::recomputeEffective() {
  // Cleared first, so that an early return leaves no levels from the previous user or vault.
  effective_.clear();
  Vault* open = vault();
  if (!selectedUser_ || open == nullptr) return;
  const RightsVaultItems items = RightsVaultItems::of(*open);
  const RightsItemTree tree = buildRightsItemTree(items.itemIds, items.parents);
  effective_ = RightsPropagationEngine(tree, explicitRightsOfUser(rights_, *selectedUser_)).compute();
}

// rights_ is not limited to one user, so switching needs a new computation but no new read.
void ItemRightsEditorScreen::selectUser(const std::string& userId) {
  if (selectedUser_ == userId) return;
  selectedUser_ = userId;
  recomputeEffective();
  showContent(buildContent());
}

void ItemRightsEditorScreen::selectVault(const std::string& vaultId) {
  if (vaultId.empty() || vaultId == vaultId_) return;
  // Tested before vaultId_ changes: load() leaves the page when it cannot find its vault, whereas
  // a choice that has just been closed should leave the screen as it is.
  if (AppServices::of(this).controller().openVaultList().byId(vaultId) == nullptr) return;
  vaultId_ = vaultId;
  load();
}

QCoro::Task<> ItemRightsEditorScreen::setRight(std::int64_t itemId, ItemRightLevel level) {
  co_await writeRight(itemId, level);
}

QCoro::Task<> ItemRightsEditorScreen::removeRight(std::int64_t itemId) { co_await writeRight(itemId, std::nullopt); }

// A level is stored and no level deletes the entry. For item 5, setRight with none keeps an entry
// that says none, while removeRight leaves the item with whatever it inherits.
QCoro::Task<> ItemRightsEditorScreen::writeRight(std::int64_t itemId, std::optional<ItemRightLevel> level) {
  Vault* open = vault();
  if (!selectedUser_ || open == nullptr) co_return;
  QPointer<ItemRightsEditorScreen> self = this;
  // The path and the user id are copied, so a change of selection during the write does not
  // redirect it.
  auto job = [path = open->path(), userId = *selectedUser_, itemId, level](const RightsService& rights) {
    if (level)
      rights.vaultStorage(path).setExplicitRight({userId, itemId, *level});
    else
      rights.vaultStorage(path).removeExplicitRight(userId, itemId);
  };
  co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(job));
  // Written or not, the tree shows what is stored now.
  if (self) load();
}

QWidget* ItemRightsEditorScreen::buildContent() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildSelectors());
  layout->addWidget(buildTree(), 1);
  auto* body = rightsScreenBody(column);
  return body;
}

QWidget* ItemRightsEditorScreen::buildSelectors() {
  QList<RightsDropdown::Choice> vaults;
  for (Vault* open : AppServices::of(this).controller().openVaultList().vaults())
    vaults << RightsDropdown::Choice{QString::fromStdString(open->id()), QString::fromStdString(open->name())};
  auto* vaultSelector = new RightsDropdown("folder_open", vaults, QString::fromStdString(vaultId_),
                                           [this](const QVariant& id) { selectVault(id.toString().toStdString()); });
  vaultSelector->setObjectName("itemRightsVaultSelector");
  QList<RightsDropdown::Choice> users;
  for (const RightsUser& user : users_)
    users << RightsDropdown::Choice{QString::fromStdString(user.uid), QString::fromStdString(user.name)};
  auto* userSelector = new RightsDropdown("person_outline", users, QString::fromStdString(selectedUser_.value_or("")),
                                          [this](const QVariant& id) { selectUser(id.toString().toStdString()); });
  userSelector->setObjectName("itemRightsUserSelector");

  auto* inner = new QWidget();
  auto* selectors = new QVBoxLayout(inner);
  selectors->setContentsMargins(12, 8, 12, 8);
  selectors->setSpacing(10);
  selectors->addWidget(vaultSelector);
  selectors->addWidget(userSelector);
  auto* outer = new QWidget();
  auto* margins = new QVBoxLayout(outer);
  margins->setContentsMargins(16, 16, 16, 8);
  margins->addWidget(itemSectionCardShell(this, inner));
  return outer;
}

// Draws the outline as a flat list of rows in the order it comes; only the indent shows the
// nesting.
QWidget* ItemRightsEditorScreen::buildTree() {
  Vault* open = vault();
  const std::vector<ItemOutlineRow> outline = open != nullptr ? itemOutline(open->data) : std::vector<ItemOutlineRow>();
  // Covers both a vault that has been closed and one without items.
  if (outline.empty()) {
    auto* empty = new QWidget();
    empty->setObjectName("itemRightsEmptyState");
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(24, 0, 24, 0);
    // Scales with the window: a height of 810 gives 97, the fraction of 97.2 being cut off.
    layout->addSpacing(static_cast<int>(window()->height() * 0.12));
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap("folder_off", style::withOpacity(rights_ui::kAccent, 0.45), 48));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto* text = new QLabel(texts().rightsNoExplicitRightsYet());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    style::applyText(text, style::font(14), QColor::fromRgba(rights_ui::kGrey));
    layout->addWidget(text);
    layout->addStretch(1);
    return empty;
  }

  auto* rows = new QWidget();
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bool first = true;
  for (const ItemOutlineRow& item : outline) {
    // Copied for the callbacks below, which outlive outline.
    const std::int64_t id = item.id;
    const int depth = item.depth;
    auto* row = new QWidget();
    row->setObjectName("itemRightsRow");
    // Rows share one object name, so this property is what tells them apart.
    row->setProperty("itemId", QVariant::fromValue<qint64>(id));
    row->setProperty("depth", depth);
    auto* line = new QHBoxLayout(row);
    // Depth 0 starts at 12 pixels, depth 1 at 32 and depth 2 at 52.
    line->setContentsMargins(12 + 20 * depth, 10, 8, 10);
    line->setSpacing(0);
    line->addWidget(new RightsIconBox(item.hasChildren ? "folder_open" : "description",
                                      QColor::fromRgba(rights_ui::kAccent), 32, 18));
    line->addSpacing(10);
    auto* title = new QLabel(QString::fromStdString(item.title));
    title->setObjectName("itemRightsTitle");
    title->setTextFormat(Qt::PlainText);
    title->setMinimumWidth(40);
    // Ignored keeps a long title from widening the row: it takes the space that is left, down to
    // the minimum of 40.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    style::applyText(title, style::font(14, 500, -0.14), QColor::fromRgba(rights_ui::kInk));
    line->addWidget(title, 1);
    const std::optional<ItemRightLevel> explicitLevel = explicitFor(id);
    // Stays null when nothing is stored for the item and nothing visible is inherited; the row
    // then carries only its menu.
    QWidget* badge = nullptr;
    // A stored level takes precedence, and the inherited one is looked up only without it. The
    // stored badge can remove its right; the inherited one gets no such callback.
    if (explicitLevel) {
      badge = new RightsLevelBadge(
          *explicitLevel, [this, id] { removeRight(id); }, texts().rightsBlocked());
    } else if (const EffectiveItemRight effective = effectiveFor(id); effective != EffectiveItemRight::invisible) {
      badge = new RightsInheritedLevelBadge(
          effective == EffectiveItemRight::visibleRw ? ItemRightLevel::rw : ItemRightLevel::ro,
          texts().rightsInherited());
    }
    if (badge != nullptr) {
      line->addWidget(badge);
      line->addSpacing(4);
    }
    // The menu is told whether a level is stored. Reset deletes that entry, while none writes one.
    line->addWidget(new ItemRightTuneMenu(explicitLevel.has_value(), [this, id](ItemRightMenuChoice choice) {
      switch (choice) {
        case ItemRightMenuChoice::reset:
          removeRight(id);
          break;
        case ItemRightMenuChoice::ro:
          setRight(id, ItemRightLevel::ro);
          break;
        case ItemRightMenuChoice::rw:
          setRight(id, ItemRightLevel::rw);
          break;
        case ItemRightMenuChoice::none:
          setRight(id, ItemRightLevel::none);
          break;
      }
    }));
    // Added before each row except the first, so three rows get two lines and none at the card's
    // edges.
    if (!first) {
      auto* border = new QWidget();
      border->setFixedHeight(1);
      setBackground(border, QColor::fromRgba(style::alpha(style::kTitleInk, 0x1A)));
      column->addWidget(border);
    }
    first = false;
    column->addWidget(row);
  }
  auto* card = itemSectionCardShell(this, rows);
  auto* inner = new QWidget();
  auto* cardColumn = new QVBoxLayout(inner);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->addWidget(card);
  // Takes up the spare height, so a short list keeps its card at the top instead of stretching it.
  cardColumn->addStretch(1);
  return rightsScrollingColumn(inner, {16, 0, 16, 16});
}

void ItemRightsEditorScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again.
  if (content() != nullptr) {
    showContent(buildContent());
  } else {
    // The new load raises generation_, so one still running drops its result. Nothing waits for
    // the task, hence the cast.
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_item_rights_editor_screen.cpp"
