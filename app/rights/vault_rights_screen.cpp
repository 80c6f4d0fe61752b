/*
 * Draws the access hub of one vault from three things read together: the users, the explicit
 * rights and the sync policy. load() fills users_, rights_ and policy_ and has buildContent() lay
 * them out, with one card from buildUserCard() per user that holds an explicit right. A toggled
 * switch goes through setSwitch(), which changes policy_ at once, then repeats the change on a
 * freshly read policy file and saves that. If saving fails, load() brings the stored state back.
 * Which cards are open is kept in expanded_, apart from the loaded data, so it outlasts redraws
 * and reloads.
 */
#include "app/rights/vault_rights_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

// Carries the three results out of the job as one value. If one of the reads throws, none of them
// reaches the screen's members, which therefore do not end up mixing new users with old rights.
struct VaultRightsLoaded {
  std::vector<RightsUser> users;
  std::vector<ExplicitItemRight> rights;
  VaultSyncPolicyFile policy;
};

constexpr QRgb kOrangeTint = style::alpha(style::kWarning, 0x1A);

QWidget* sectionIcon(const QString& glyph, QRgb color, QColor background) {
  auto* icon = new QLabel();
  icon->setFixedSize(36, 36);
  icon->setAlignment(Qt::AlignCenter);
  // The label has to exist before its pixmap is made, because themedInk takes the widget as well
  // as the colour.
  icon->setPixmap(materialGlyphPixmap(glyph, style::themedInk(icon, QColor::fromRgba(color)), 20));
  icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(style::qss(background)));
  return icon;
}

// A switch row with the section icon in front.
QWidget* switchTile(QWidget* icon, const QString& title, const QString& subtitle, bool on,
                    std::function<void(bool)> onToggled, const QString& objectName) {
  auto* tile = new QWidget();
  tile->setObjectName(objectName);
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(16);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addWidget(new RightsSwitchRow(title, subtitle, on, std::move(onToggled)), 1);
  return tile;
}

QWidget* sectionHeader(const QString& glyph, const QString& title, const QString& subtitle) {
  return rightsHeader(sectionIcon(glyph, rights_ui::kAccent, style::withOpacity(rights_ui::kAccent, 0.10)), title,
                      subtitle);
}

}  // namespace

// The vault pointer must not be null, and it is used during construction and not kept. Id, path
// and name are copied here, and the title function holds its own copy of the name, so the title
// can be made again in another language without the vault.
VaultRightsScreen::VaultRightsScreen(const AppLocalizations& texts, Vault* vault, ScreenNavTrail trail, QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.rightsAccessTitle(QString::fromStdString(vault->name())),
                         .trail = trail,
                         .titleIn = [name = QString::fromStdString(vault->name())](
                                        const AppLocalizations& t) { return t.rightsAccessTitle(name); }},
                        parent),
      vaultId_(vault->id()),
      vaultPath_(vault->path()),
      vaultName_(QString::fromStdString(vault->name())),
      trail_(std::move(trail)) {
  setObjectName("vaultRightsScreen");
  load();
}

// Searches the ids gathered so far instead of using a set, which would sort them: rights of the
// users b, a, b give b, a. The cards follow this order.
std::vector<std::string> VaultRightsScreen::usersWithRights() const {
  std::vector<std::string> ids;
  for (const ExplicitItemRight& right : rights_)
    if (std::find(ids.begin(), ids.end(), right.userId) == ids.end()) ids.push_back(right.userId);
  return ids;
}

// The constructor drops the returned task; a QCoro task starts at once and runs on without being
// awaited. After the wait the QPointer is tested before a member is touched, as the screen may
// have been destroyed by then.
QCoro::Task<> VaultRightsScreen::load() {
  QPointer<VaultRightsScreen> self = this;
  showLoading();
  // The job owns a copy of the path and does not capture the screen, so it can finish after the
  // screen has gone.
  auto job = [path = vaultPath_](const RightsService& rights) {
    VaultRightsLoaded out;
    out.users = rights.listUsers();
    const VaultRightsStorage storage = rights.vaultStorage(path);
    out.rights = storage.loadExplicitRights();
    out.policy = storage.loadSyncPolicy();
    return out;
  };
  try {
    VaultRightsLoaded loaded = co_await AppServices::of(this).rights().run(job);
    if (!self) co_return;
    users_ = std::move(loaded.users);
    rights_ = std::move(loaded.rights);
    policy_ = std::move(loaded.policy);
    showContent(buildContent());
  } catch (const Error& error) {
    // A policy or rights file that does not read is not the default one:
    // nothing here may overwrite it, short of setting it aside on purpose.
    if (self)
      showLoadError(error, vaultPath_, [self] {
        if (self) self->load();
      });
  }
}

// Builds the whole column anew from the members and reads nothing from disk. That is why expanding
// a card or changing the language can simply call it again. Widgets from an earlier call must not
// be held on to across a redraw.
QWidget* VaultRightsScreen::buildContent() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(
      sectionHeader("admin_panel_settings", texts().rightsAccessTitle(vaultName_), texts().rightsPeopleYouShareWith()));

  auto* users =
      new RightsNavRow(sectionIcon("people", rights_ui::kAccent, style::withOpacity(rights_ui::kAccent, 0.10)),
                       texts().rightsManageUsers(), texts().rightsPeopleYouShareWith());
  users->setObjectName("vaultRightsManageUsers");
  connect(users, &QAbstractButton::clicked, this, [this] { openUsersListScreen(this, trail_); });
  auto* editor = new RightsNavRow(
      sectionIcon("account_tree", rights_ui::kGreen, QColor::fromRgba(style::alpha(style::kSuccess, 0x33))),
      texts().rightsEditItemAccess(), {});
  editor->setObjectName("vaultRightsEditItems");
  connect(editor, &QAbstractButton::clicked, this, [this] {
    // The vault is looked up by id at the moment of the click, since it may have been closed while
    // this screen was up. In that case the lookup gives null and the click does nothing.
    if (Vault* vault = AppServices::of(this).controller().openVaultList().byId(vaultId_))
      openItemRightsEditor(this, vault, std::nullopt, trail_);
  });
  auto* history = new RightsNavRow(sectionIcon("history", rights_ui::kOrange, QColor::fromRgba(kOrangeTint)),
                                   texts().rightsSyncHistory(), {});
  history->setObjectName("vaultRightsSyncHistory");
  connect(history, &QAbstractButton::clicked, this,
          [this] { openSyncHistoryScreen(this, vaultPath_, vaultName_, trail_); });
  layout->addWidget(rightsCard(this, {users, editor, history}));
  layout->addSpacing(12);

  // This switch belongs to the vault and not to a user, so the user id passed on is empty;
  // applySwitch does not read it in this case.
  auto* metadata = switchTile(
      sectionIcon("sync", rights_ui::kAccent, style::withOpacity(rights_ui::kAccent, 0.10)),
      texts().rightsSyncRightsWithBackup(), texts().rightsSyncRightsWithBackupHint(), policy_.syncRightsMetadata,
      [this](bool on) { setSwitch(Switch::syncRightsMetadata, {}, on); }, "vaultRightsSyncMetadata");
  layout->addWidget(rightsCard(this, {metadata}));
  layout->addSpacing(12);

  layout->addWidget(sectionHeader("verified_user", texts().rightsUsersWithExplicitAccess(), {}));
  // The cards come from the rights and not from the policy or the user list: a known user without
  // an explicit right in this vault gets no card.
  const std::vector<std::string> ids = usersWithRights();
  if (ids.empty()) {
    auto* none = new QWidget();
    none->setObjectName("vaultRightsNoUsers");
    auto* row = new QHBoxLayout(none);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(12);
    row->addWidget(sectionIcon("person_off", rights_ui::kGrey, QColor::fromRgba(style::alpha(style::kAccent, 0x0A))));
    auto* text = new QLabel(texts().rightsNoExplicitRightsYet());
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(style::qss(text, rights_ui::kGrey)));
    text->setFont(style::font(14));
    row->addWidget(text, 1);
    layout->addWidget(itemSectionCardShell(this, none));
  }
  for (const std::string& id : ids) {
    layout->addWidget(buildUserCard(id));
    layout->addSpacing(12);
  }
  return rightsScrollingColumn(column);
}

QWidget* VaultRightsScreen::buildUserCard(const std::string& userId) {
  // A right may name a uid that is not in the user list. The card is still drawn, with the uid as
  // its title and no subtitle, so that such rights stay visible and their switches usable.
  const auto user = std::find_if(users_.begin(), users_.end(), [&](const RightsUser& u) { return u.uid == userId; });
  // A copy, from which the two switches take their starting positions. Later changes to policy_ do
  // not move switches already drawn; that takes a redraw.
  const UserVaultSyncPolicy policy = policy_.policyForOrCreate(userId);
  const bool open = expanded_.count(userId) > 0;

  auto* card = new QWidget();
  card->setObjectName("vaultRightsUserCard");
  card->setProperty("uid", QString::fromStdString(userId));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* avatar = new QLabel();
  avatar->setFixedSize(40, 40);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setPixmap(materialGlyphPixmap("person", QColor::fromRgba(rights_ui::kAccent), 22));
  avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;")
                            .arg(style::qss(style::withOpacity(rights_ui::kAccent, 0.10))));
  const QString subtitle =
      user != users_.end() && !user->description.empty() ? QString::fromStdString(user->description) : QString();
  auto* header = new RightsNavRow(avatar, QString::fromStdString(user != users_.end() ? user->name : userId), subtitle);
  header->setObjectName("vaultRightsUserHeader");
  header->titleLabel()->setFont(style::font(14, 600, -0.14));
  // The chevron turns into the expand arrow: accent when open, grey when closed.
  if (auto* arrow = header->findChildren<QLabel*>().last())
    arrow->setPixmap(materialGlyphPixmap(open ? "expand_less" : "expand_more",
                                         QColor::fromRgba(open ? rights_ui::kAccent : rights_ui::kGrey), 24));
  // erase returns the number of ids removed. On a closed card it is 0, so the id is inserted and
  // the card opens; on the next click it is 1, the id is already out and the card closes. userId
  // is captured by copy because the parameter refers to a list local to buildContent().
  connect(header, &QAbstractButton::clicked, this, [this, userId] {
    if (!expanded_.erase(userId)) expanded_.insert(userId);
    showContent(buildContent());
  });
  column->addWidget(header);
  // A closed card has no switches at all, they are not merely hidden. Code that looks for them by
  // object name finds them once the card is open.
  if (open) {
    auto* divider = new QWidget();
    divider->setFixedHeight(1);
    setBackground(divider, QColor::fromRgba(style::alpha(style::kTitleInk, 0x1A)));
    column->addWidget(divider);
    column->addWidget(switchTile(
        sectionIcon("check_circle", rights_ui::kGreen, QColor::fromRgba(style::alpha(style::kSuccess, 0x33))),
        texts().rightsAutoApprove(), {}, policy.autoApprove,
        [this, userId](bool on) { setSwitch(Switch::autoApprove, userId, on); }, "vaultRightsAutoApprove"));
    column->addWidget(switchTile(
        sectionIcon("download", rights_ui::kAccent, style::withOpacity(rights_ui::kAccent, 0.10)),
        texts().rightsAcceptUpdates(), {}, policy.acceptInboundUpdates,
        [this, userId](bool on) { setSwitch(Switch::acceptInboundUpdates, userId, on); }, "vaultRightsAcceptUpdates"));
  }
  return itemSectionCardShell(this, card);
}

namespace {

// Shared by the screen's own policy_ and the copy read from the file, so both receive the same
// change. A new Switch value needs a case here, or toggling it would change neither of them. The
// user id matters in the two per-user cases.
void applySwitch(VaultSyncPolicyFile& policy, VaultRightsScreen::Switch which, const std::string& userId, bool on) {
  switch (which) {
    case VaultRightsScreen::Switch::syncRightsMetadata:
      policy.syncRightsMetadata = on;
      break;
    case VaultRightsScreen::Switch::autoApprove:
      policy.policyForOrCreate(userId).autoApprove = on;
      break;
    case VaultRightsScreen::Switch::acceptInboundUpdates:
      policy.policyForOrCreate(userId).acceptInboundUpdates = on;
      break;
  }
}

}  // namespace

// The order counts. policy_ is changed first, so a redraw during the save already shows the new
// position, and the job then works on the stored file with captured copies, without the screen.
QCoro::Task<> VaultRightsScreen::setSwitch(Switch which, std::string userId, bool on) {
  QPointer<VaultRightsScreen> self = this;
  applySwitch(policy_, which, userId, on);
  // A counter and not a flag, as two switches can be toggled in quick succession: it goes to 2,
  // the first save to end leaves 1, and isSaving() stays true until the second one ends.
  ++saving_;
  // The file is read again here: a sync may have added a skipped device since
  // the screen loaded it, and writing the screen's copy would drop it.
  auto job = [path = vaultPath_, shown = usersWithRights(), which, userId, on](const RightsService& rights) {
    const VaultRightsStorage storage = rights.vaultStorage(path);
    VaultSyncPolicyFile policy = storage.loadSyncPolicy();
    // Called for its side effect, as the result is dropped: the users shown get their policy entry
    // in the file along with the one being switched.
    for (const std::string& id : shown) policy.policyForOrCreate(id);
    // Only the toggled value is laid over what was just read, so other values in the file stay as
    // they are.
    applySwitch(policy, which, userId, on);
    storage.saveSyncPolicy(policy);
    return policy;
  };
  std::optional<VaultSyncPolicyFile> saved =
      co_await awaitWithErrorToast(QPointer<QWidget>(this), AppServices::of(this).rights().run(job));
  if (!self) co_return;
  --saving_;
  // Not written: the screen shows what is stored, so the switch goes back.
  if (!saved) {
    // Reading again also undoes the early change to policy_, and the redraw puts the switch back.
    load();
    co_return;
  }
  // Takes over the policy as written, including what others had added to the file. No redraw is
  // needed for the switch, which already stands where the user put it.
  policy_ = std::move(*saved);
}

// policy_ already contains a switch whose save is still running, so drawing again in the middle of
// a save does not turn it back.
void VaultRightsScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again.
  if (content() != nullptr) {
    showContent(buildContent());
  } else {
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_vault_rights_screen.cpp"
