/*
 * Draws one row per user mapping decision and lets a click on the box in its middle step the
 * direction. The constructor takes over both user lists, derives decisions_ from them and builds
 * the rows at once, with nothing to load. A row's position is the key that ties things together:
 * buildRow() appends its box at the index of its decision, and cycleDirection() uses that index
 * for both. Choices live only in decisions_ until apply() passes the whole vector to the callback
 * and closes the screen.
 */
#include "app/rights/user_sync_mapping_screen.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/eliding_label.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kTeal = style::kAccent;
constexpr QRgb kNoChangeGrey = style::kGlyph;
constexpr QRgb kLocalToRemoteBlue = style::kLink;
constexpr QRgb kRemoteToLocalGreen = style::kSuccess;
constexpr int kIconBox = 28;
constexpr int kIconSize = 16;

// What a DirectionBox paints. The one colour serves the text as it is, and the fill and outline at
// reduced opacity.
struct DirectionLook {
  QString symbol;
  QString label;
  QColor color;
};

// The arrows follow the row's layout, with the local user on the left and the remote one on the
// right. "unchanged" leaves the switch for the final return, so a value outside the enumerators
// also gets "=". Without a default label, compilers can warn when a new direction is not handled.
DirectionLook lookOf(UserSyncDirection direction, const AppLocalizations& texts) {
  switch (direction) {
    case UserSyncDirection::localToRemote:
      return {QStringLiteral("→"), texts.userSyncLocalToRemote(), QColor::fromRgba(kLocalToRemoteBlue)};
    case UserSyncDirection::remoteToLocal:
      return {QStringLiteral("←"), texts.userSyncRemoteToLocal(), QColor::fromRgba(kRemoteToLocalGreen)};
    case UserSyncDirection::unchanged:
      break;
  }
  return {QStringLiteral("="), texts.userSyncNoChange(), QColor::fromRgba(kNoChangeGrey)};
}

// "—" without a uid; else the name of the first user with it, or the uid
// when that user has no name.
QString userName(const std::optional<std::string>& uid, const std::vector<RightsUser>& users) {
  if (!uid) return QStringLiteral("—");
  const auto user = std::find_if(users.begin(), users.end(), [&](const RightsUser& u) { return u.uid == *uid; });
  // The end check has to come first, as the iterator may not be dereferenced otherwise. Both
  // outcomes are existing strings, so the reference copies nothing. A uid "u7" that is not in the
  // list is shown as "u7".
  const std::string& shown = user != users.end() && !user->name.empty() ? user->name : *uid;
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// The tappable direction: the symbol above its label, in the direction's
// colour on a 12 % tint with a 35 % outline.
class DirectionBox : public QAbstractButton {
 public:
  DirectionBox() {
    setObjectName(QStringLiteral("userSyncDirection"));
    setCursor(Qt::PointingHandCursor);
    // The fixed size keeps the boxes of all rows aligned and gives paintEvent() its space: 52 px
    // for two lines of text and 96 px of width.
    setFixedSize(96, 52);
  }
  // paintEvent() draws look_ and not the button's text. The text and accessible name are set so
  // that assistive tools can read the direction, and update() is what brings the new look to the
  // screen.
  void setLook(const DirectionLook& look) {
    look_ = look;
    setText(look.label);
    setAccessibleName(look.label);
    update();
  }
  QString symbol() const { return look_.symbol; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // A 1 px pen is centred on its path. Moved in by half a pixel, the path runs from 0.5 to 95.5
    // across the 96 px width, so the outline covers whole pixels and is not cut off at the edge.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(box, style::withOpacity(look_.color, 0.12));
    p.setPen(QPen(style::withOpacity(look_.color, 0.35), 1));
    p.drawPath(box);
    p.setPen(look_.color);
    const QFont symbolFont = style::font(18, 700);
    const QFont labelFont = style::font(9, 500);
    const int symbolHeight = QFontMetrics(symbolFont).height();
    const int labelHeight = QFontMetrics(labelFont).height();
    // Centres the two lines as one block. With line heights of 26 and 13 in the 52 px box, (52 -
    // 26 - 13) / 2 gives 6 in whole pixels, so the symbol starts at 6 and the label at 32.
    const int top = (height() - symbolHeight - labelHeight) / 2;
    p.setFont(symbolFont);
    p.drawText(QRect(0, top, width(), symbolHeight), Qt::AlignCenter, look_.symbol);
    p.setFont(labelFont);
    // The label keeps 2 px free on each side. It is shortened to the same 92 px as its rectangle,
    // measured in the font it is drawn with, so a long translation ends in an ellipsis.
    p.drawText(QRect(2, top + symbolHeight, width() - 4, labelHeight), Qt::AlignCenter,
               QFontMetrics(labelFont).elidedText(look_.label, Qt::ElideRight, width() - 4));
  }

 private:
  DirectionLook look_;
};

// One side of a row: the caption over the icon box and the name; the remote
// side mirrors the local one.
QWidget* userSide(const QString& caption, const QString& name, bool remote) {
  auto* side = new QWidget();
  side->setObjectName(remote ? QStringLiteral("userSyncRemoteSide") : QStringLiteral("userSyncLocalSide"));
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* captionLabel = new QLabel(caption);
  style::applyText(captionLabel, style::font(10), QColor::fromRgba(style::kHintInk));
  captionLabel->setAlignment(remote ? Qt::AlignRight : Qt::AlignLeft);
  column->addWidget(captionLabel);
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  auto* icon = remote ? new RightsIconBox(QStringLiteral("devices"), QColor::fromRgba(kTeal), kIconBox, kIconSize)
                      : new RightsIconBox(QStringLiteral("phone_android"), QColor::fromRgba(style::kAccent), kIconBox,
                                          kIconSize);
  icon->setFixedSize(kIconBox, kIconBox);
  auto* nameLabel = new ElidingLabel(name);
  nameLabel->setTip(ElidingLabel::Tip::always);
  nameLabel->setObjectName(QStringLiteral("userSyncName"));
  nameLabel->setAlignment((remote ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  style::applyText(nameLabel, style::font(14, 600), QColor::fromRgba(style::kText));
  // The order puts the icon at the outer edge on both sides. The stretch gives the name all the
  // width the icon leaves, which is also the width it has to be shortened to.
  if (remote) {
    row->addWidget(nameLabel, 1);
    row->addWidget(icon);
  } else {
    row->addWidget(icon);
    row->addWidget(nameLabel, 1);
  }
  column->addLayout(row);
  return side;
}

// "Apply mapping" (filled, full width, 48 px), then "Close".
QList<QAbstractButton*> footer(const AppLocalizations& texts) {
  // The constructor looks up both buttons by their object names, so a name changed here has to
  // change there too.
  auto* apply = rightsFooterButton(QStringLiteral("check"), texts.userSyncApply(), QStringLiteral("filled"),
                                   QStringLiteral("userSyncApply"));
  apply->setMinimumHeight(48);
  auto* close = rightsFooterButton(QStringLiteral("close"), texts.close(), QStringLiteral("outlined"),
                                   QStringLiteral("rightsCloseButton"));
  setFooterButtonDismisses(close);
  return {apply, close};
}

}  // namespace

// decisions_ is computed from the members, because the parameters have been moved from by then.
// This relies on localUsers_ and remoteUsers_ being declared before decisions_ in the class:
// members are initialised in declaration order, whatever the order written here.
UserSyncMappingScreen::UserSyncMappingScreen(const AppLocalizations& texts, std::vector<RightsUser> localUsers,
                                             std::vector<RightsUser> remoteUsers, UserSyncMappingCallback onApply,
                                             ScreenNavTrail trail, QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.userSyncTitle(),
                         .trail = std::move(trail),
                         .footerButtons = footer(texts),
                         .titleIn = [](const AppLocalizations& t) { return t.userSyncTitle(); }},
                        parent),
      localUsers_(std::move(localUsers)),
      remoteUsers_(std::move(remoteUsers)),
      onApply_(std::move(onApply)),
      decisions_(initialUserMapping(localUsers_, remoteUsers_)) {
  setObjectName(QStringLiteral("userSyncMappingScreen"));
  connect(findChild<QPushButton*>(QStringLiteral("userSyncApply")), &QPushButton::clicked, this, [this] { apply(); });
  // Close (and Esc, which presses it) hands nothing on.
  connect(findChild<QPushButton*>(QStringLiteral("rightsCloseButton")), &QPushButton::clicked, this,
          [this] { popRightsPage(this); });
  showContent(buildList());
}

// The directions form a ring: unchanged, local to remote, remote to local, and back to unchanged.
// Three clicks restore a row.
UserSyncDirection UserSyncMappingScreen::nextDirection(UserSyncDirection direction) {
  switch (direction) {
    case UserSyncDirection::unchanged:
      return UserSyncDirection::localToRemote;
    case UserSyncDirection::localToRemote:
      return UserSyncDirection::remoteToLocal;
    case UserSyncDirection::remoteToLocal:
      break;
  }
  return UserSyncDirection::unchanged;
}

// The constructor calls this once. buildRow() appends to directionBoxes_, so building the list
// again would need that list emptied first, or cycleDirection() would address the earlier boxes.
QWidget* UserSyncMappingScreen::buildList() {
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* banner = new RightsInfoBanner(texts().userSyncBanner(), QStringLiteral("sync_alt"));
  banner->setObjectName(QStringLiteral("userSyncBanner"));
  layout->addWidget(banner);
  for (std::size_t i = 0; i < decisions_.size(); ++i) layout->addWidget(buildRow(i));
  // Takes up the spare height, so that a few rows stay together at the top.
  layout->addStretch(1);
  return rightsScrollingColumn(column);
}

QWidget* UserSyncMappingScreen::buildRow(std::size_t index) {
  const UserMappingDecision& row = decisions_[index];
  auto* content = new QWidget();
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // Each uid is looked up in the list of its own side, and a row with a uid on one side only shows
  // "—" on the other. Equal stretch on both sides shares out the width that the fixed box leaves.
  layout->addWidget(userSide(texts().userSyncLocal(), userName(row.localUid, localUsers_), false), 1);
  auto* box = new DirectionBox();
  box->setLook(lookOf(row.direction, texts()));
  // The handler keeps the index and not the decision, so it works on the current entry. decisions_
  // is not resized after construction, which keeps the index valid.
  connect(box, &QAbstractButton::clicked, this, [this, index] { cycleDirection(index); });
  directionBoxes_ << box;
  layout->addWidget(box, 0, Qt::AlignVCenter);
  layout->addWidget(userSide(texts().userSyncRemote(), userName(row.remoteUid, remoteUsers_), true), 1);
  auto* card = new RightsCard(content);
  card->setObjectName(QStringLiteral("userSyncRow"));
  return card;
}

void UserSyncMappingScreen::cycleDirection(std::size_t index) {
  if (index >= decisions_.size()) return;
  decisions_[index].direction = nextDirection(decisions_[index].direction);
  // The list holds base pointers because DirectionBox is known only in this source file. The cast
  // holds as buildRow() adds nothing else, and qobject_cast is no option for a class without
  // Q_OBJECT.
  static_cast<DirectionBox*>(directionBoxes_[static_cast<qsizetype>(index)])
      ->setLook(lookOf(decisions_[index].direction, texts()));
}

// The callback gets a reference to decisions_, which lives no longer than the screen: work that
// outlasts the call needs its own copy. Without a callback the screen just closes, since calling
// an empty std::function would throw.
void UserSyncMappingScreen::apply() {
  if (applied_) return;
  // Set before the callback runs, so that another click, or a call made from within the callback,
  // cannot hand the decisions on twice.
  applied_ = true;
  // The work the callback starts is not awaited: the screen closes at once.
  if (onApply_) onApply_(decisions_);
  popRightsPage(this);
}

// remoteUsers comes last here but second in the constructor. Both lists have the same type, so
// swapping them would still compile.
QCoro::Task<> openUserSyncMappingScreen(QWidget* context, std::vector<RightsUser> localUsers,
                                        UserSyncMappingCallback onApply, ScreenNavTrail trail,
                                        std::vector<RightsUser> remoteUsers) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  // Without a context or a navigator the task completes at once, and the callback is never called.
  if (navigator == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* page = new UserSyncMappingScreen(texts, std::move(localUsers), std::move(remoteUsers), std::move(onApply),
                                         trail.append(texts.userSyncTitle()));
  co_await navigator->push(page);
}

}  // namespace ostrel

#include "moc_user_sync_mapping_screen.cpp"
