/*
 * Shows the application's users as a scrolling card of rows, or an invitation to create the first
 * one when there are none. The constructor starts load(), which fetches the users through the
 * rights service, keeps them in users_ and draws either buildList() or buildEmptyState(). A click
 * on a row or on one of the two "new user" buttons goes to openEdit(), which waits for the edit
 * screen to close and then loads again. Loads can overlap, so generation_ numbers them and a
 * result that is no longer the latest is dropped.
 */
#include "app/rights/users_list_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

QWidget* avatar() { return new RightsIconBox("person", QColor::fromRgba(rights_ui::kAccent), 40, 22); }

}  // namespace

UsersListScreen::UsersListScreen(const AppLocalizations& texts, ScreenNavTrail trail, QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.rightsUsersTitle(),
                         .trail = trail,
                         .titleIn = [](const AppLocalizations& t) { return t.rightsUsersTitle(); }},
                        parent),
      trail_(std::move(trail)) {
  setObjectName("usersListScreen");
  load();
}

// Raises generation_ before waiting and compares it afterwards. If load 1 is still running when
// load 2 starts, load 1 resumes with 1 against 2 and leaves both users_ and the display alone,
// whether it succeeded or failed. The QPointer is tested first because the screen may be destroyed
// during the wait, and then even reading generation_ would touch freed memory.
QCoro::Task<> UsersListScreen::load() {
  QPointer<UsersListScreen> self = this;
  const int generation = ++generation_;
  showLoading();
  auto job = [](const RightsService& rights) { return rights.listUsers(); };
  try {
    std::vector<RightsUser> users = co_await AppServices::of(this).rights().run(job);
    if (!self || generation != generation_) co_return;
    users_ = std::move(users);
    showContent(users_.empty() ? buildEmptyState() : buildList());
  } catch (const Error& error) {
    // An unreadable users record is not an empty one.
    if (self && generation == generation_) showError(errorToastText(error, texts()));
  }
}

QWidget* UsersListScreen::buildEmptyState() {
  auto* column = new QWidget();
  column->setObjectName("usersEmptyState");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 48, 24, 24);
  layout->setSpacing(16);
  auto* badge = new QLabel();
  badge->setFixedSize(88, 88);
  badge->setAlignment(Qt::AlignCenter);
  // The radius of 44 is half of the 88 pixel square, which makes the badge a circle.
  badge->setPixmap(materialGlyphPixmap("people", QColor::fromRgba(rights_ui::kAccent), 48));
  badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 44px;")
                           .arg(style::qss(style::withOpacity(rights_ui::kAccent, 0.10))));
  layout->addWidget(badge, 0, Qt::AlignHCenter);
  auto* heading = new QLabel(texts().rightsNoUsersYet());
  heading->setWordWrap(true);
  heading->setAlignment(Qt::AlignHCenter);
  style::applyText(heading, style::font(16, 600, -0.16), QColor::fromRgba(rights_ui::kInk));
  layout->addWidget(heading);
  auto* line = new QLabel(texts().rightsPeopleYouShareWith());
  line->setWordWrap(true);
  line->setAlignment(Qt::AlignHCenter);
  style::applyText(line, style::font(13), QColor::fromRgba(rights_ui::kGrey));
  layout->addWidget(line);
  auto* create = styledButton(texts().rightsNewUser(), ostrelPrimaryButtonStyle(), "usersNewUserButton");
  create->setIcon(materialGlyphIcon("person_add", Qt::white, 18));
  connect(create, &QPushButton::clicked, this, [this] { openEdit(std::nullopt); });
  layout->addSpacing(8);
  layout->addWidget(create, 0, Qt::AlignHCenter);
  return rightsScrollingColumn(column);
}

QWidget* UsersListScreen::buildList() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* headerRow = new QHBoxLayout();
  headerRow->addWidget(rightsHeader(new RightsIconBox("groups", QColor::fromRgba(rights_ui::kAccent), 36, 20),
                                    texts().rightsUsersTitle(), texts().rightsPeopleYouShareWith()),
                       1);
  auto* add = new QToolButton();
  add->setObjectName("usersAddButton");
  add->setToolTip(texts().rightsNewUser());
  add->setCursor(Qt::PointingHandCursor);
  add->setIcon(materialGlyphIcon("person_add", QColor::fromRgba(rights_ui::kAccent), 22));
  add->setIconSize(QSize(22, 22));
  add->setFixedSize(40, 40);
  add->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 10px; background: %1; }"
                                    "QToolButton:hover { background: %2; }")
                         .arg(style::qss(style::withOpacity(rights_ui::kAccent, 0.10)),
                              style::qss(style::withOpacity(rights_ui::kAccent, 0.18))));
  connect(add, &QToolButton::clicked, this, [this] { openEdit(std::nullopt); });
  headerRow->addWidget(add, 0, Qt::AlignVCenter);
  layout->addLayout(headerRow);

  QList<QWidget*> rows;
  for (const RightsUser& user : users_) {
    // The second line of a row falls back to the uid when the description is empty, so it is
    // filled either way. The same flag picks the font below, monospace for a uid.
    const bool described = !user.description.empty();
    auto* row = new RightsNavRow(avatar(), QString::fromStdString(user.name),
                                 QString::fromStdString(described ? user.description : user.uid));
    row->setObjectName("userRow");
    row->setProperty("uid", QString::fromStdString(user.uid));
    row->titleLabel()->setFont(style::font(14, 600, -0.14));
    if (!described) {
      QFont mono(QStringLiteral("monospace"));
      mono.setStyleHint(QFont::Monospace);
      mono.setPixelSize(11);
      // The label is cut by height and not by text: with a line spacing of 16 pixels it may grow
      // to 32, and a third line is not seen.
      row->subtitleLabel()->setFont(mono);
    } else {
      // Two lines at most.
      row->subtitleLabel()->setMaximumHeight(row->subtitleLabel()->fontMetrics().lineSpacing() * 2);
    }
    // The uid is captured by copy, because user refers into users_, which the next load replaces.
    connect(row, &QAbstractButton::clicked, this, [this, uid = user.uid] { openEdit(uid); });
    rows << row;
  }
  layout->addWidget(rightsCard(this, rows));
  return rightsScrollingColumn(column);
}

// A missing userId opens the edit screen for a new user. The list is loaded again after the screen
// closes without asking whether something was saved, and not at all if this screen has gone in the
// meantime.
QCoro::Task<> UsersListScreen::openEdit(std::optional<std::string> userId) {
  QPointer<UsersListScreen> self = this;
  co_await openUserEditScreen(this, trail_, std::move(userId));
  if (self) load();
}

// Needs no reading when content is shown, since users_ holds what was drawn. In the other branch
// the new load() takes the next generation, so a load still running cannot draw over it.
void UsersListScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again.
  if (content() != nullptr) {
    showContent(users_.empty() ? buildEmptyState() : buildList());
  } else {
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_users_list_screen.cpp"
