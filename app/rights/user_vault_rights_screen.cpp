/*
 * Lists the open vaults with the number of explicit item rights one user has in each, and opens
 * the rights editor for the row clicked. load() notes the open vaults, reads the rights of all of
 * them in a single job and fills user_ and rows_, from which buildContent() draws. openEditor()
 * and retranslate() can start a new load while an earlier one still waits, so generation_ numbers
 * them and only the latest may change the screen.
 */
#include "app/rights/user_vault_rights_screen.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/rights/rights_errors.h"
#include "core/vault/vault.h"

namespace ostrel {
namespace {

// The job gets these copies and no Vault pointer, so it does not depend on a vault staying open.
struct VaultRef {
  std::string id;
  QString name;
  std::filesystem::path path;
};

// Carries the user and the rows back from the job together, so that both are replaced in one step.
struct UserVaultRightsLoaded {
  std::optional<RightsUser> user;
  std::vector<UserVaultRightsScreen::VaultRightsSummary> rows;
};

}  // namespace

// The title is the last entry of the trail: with three titles, index 2. For an empty trail the
// index is -1, for which value() gives an empty string.
UserVaultRightsScreen::UserVaultRightsScreen(const AppLocalizations& texts, std::string userId, ScreenNavTrail trail,
                                             QWidget* parent)
    : RightsScreenFrame(texts, {.title = trail.titles().value(trail.titles().size() - 1), .trail = trail}, parent),
      userId_(std::move(userId)),
      trail_(std::move(trail)) {
  setObjectName("userVaultRightsScreen");
  load();
}

QString UserVaultRightsScreen::countLine(const AppLocalizations& texts, std::size_t count) {
  if (count == 0) return texts.rightsNoExplicitItemRights();
  if (count == 1) return texts.rightsOneExplicitItemRight();
  return texts.rightsExplicitItemRights(QString::number(count));
}

QCoro::Task<> UserVaultRightsScreen::load() {
  QPointer<UserVaultRightsScreen> self = this;
  // If one load takes number 4 and a later one 5, the first finds 4 != 5 when it resumes and drops
  // its result or its error.
  const int generation = ++generation_;
  showLoading();
  std::vector<VaultRef> vaults;
  for (Vault* vault : AppServices::of(this).controller().openVaultList().vaults())
    vaults.push_back({vault->id(), QString::fromStdString(vault->name()), vault->path()});
  // The job holds a pointer to the texts and not a copy, so they have to outlive it.
  auto job = [uid = userId_, vaults, words = &texts()](const RightsService& rights) {
    UserVaultRightsLoaded out;
    // An error here fails the whole load, unlike one from a single vault below. A user who is not
    // found leaves this empty, and the header then shows the id.
    out.user = rights.userById(uid);
    for (const VaultRef& vault : vaults) {
      VaultRightsSummary row{vault.id, vault.name, {}, std::nullopt};
      // One vault whose rights do not read says so on its own row.
      try {
        row.rights = rights.vaultStorage(vault.path).rightsForUser(uid);
      } catch (const Error& e) {
        row.unreadable = errorToastText(e, *words);
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  };
  try {
    UserVaultRightsLoaded loaded = co_await AppServices::of(this).rights().run(job);
    if (!self || generation != generation_) co_return;
    user_ = std::move(loaded.user);
    rows_ = std::move(loaded.rows);
    showContent(buildContent());
  } catch (const Error& error) {
    if (self && generation == generation_) showError(errorToastText(error, texts()));
  }
}

QWidget* UserVaultRightsScreen::buildContent() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const QString name = QString::fromStdString(user_ ? user_->name : userId_);
  auto* header = rightsHeader(new RightsIconBox("folder_shared", QColor::fromRgba(rights_ui::kGreen), 36, 20),
                              texts().rightsUserVaultRightsTitle(name), texts().rightsReviewUserAccess());
  header->findChild<QLabel*>("rightsHeaderTitle")->setFont(style::font(18, 700, -0.18));
  layout->addWidget(header);
  QList<QWidget*> rows;
  if (rows_.empty()) {
    auto* none = new RightsNavRow(new RightsIconBox("folder_off", QColor::fromRgba(rights_ui::kGrey), 36, 20),
                                  texts().rightsOpenVaultToManage(), {});
    none->setObjectName("userNoOpenVault");
    none->setEnabled(false);
    // Relies on the chevron being the last label of the row.
    none->findChildren<QLabel*>().last()->hide();  // no chevron: nothing to open
    rows << none;
  }
  // A failure text takes the place of the count, so a vault that could not be read does not look
  // like one without rights.
  for (const VaultRightsSummary& summary : rows_) {
    auto* row =
        new RightsNavRow(new RightsIconBox("folder", QColor::fromRgba(rights_ui::kAccent), 36, 20), summary.vaultName,
                         summary.unreadable.value_or(countLine(texts(), summary.rights.size())));
    row->setObjectName("userVaultRow");
    row->setProperty("vaultId", QString::fromStdString(summary.vaultId));
    if (summary.unreadable) {
      row->subtitleLabel()->setStyleSheet(QStringLiteral("color: %1;").arg(style::qss(style::kErrorRed)));
    }
    // Only the id is kept, and openEditor() looks the vault up again, as it may have been closed
    // since the list was drawn.
    connect(row, &QAbstractButton::clicked, this, [this, id = summary.vaultId] { openEditor(id); });
    rows << row;
  }
  layout->addWidget(rightsCard(this, rows));
  return rightsScrollingColumn(column);
}

QCoro::Task<> UserVaultRightsScreen::openEditor(std::string vaultId) {
  QPointer<UserVaultRightsScreen> self = this;
  Vault* vault = AppServices::of(this).controller().openVaultList().byId(vaultId);
  // The vault is no longer open: loading again takes its row off the list.
  if (vault == nullptr) {
    load();
    co_return;
  }
  co_await openItemRightsEditor(this, vault, userId_, trail_);
  // The editor may have changed the rights, so the counts are read afresh.
  if (self) load();
}

void UserVaultRightsScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again, and
  // so does one whose rows hold a failure worded in the language before.
  const bool worded = std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row.unreadable; });
  // The counts are put into words by buildContent(), so drawing again is enough for them. A
  // failure was already turned into text by the job, and only a new load can word it anew.
  if (content() != nullptr && !worded) {
    showContent(buildContent());
  } else {
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_user_vault_rights_screen.cpp"
