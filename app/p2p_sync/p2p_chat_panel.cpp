/*
 * Shows a P2pChat as a card that opens and closes, and passes the user's actions on to it. Each
 * changed signal runs refresh, which sets title, badge, visibility and height from the session and
 * the chat, then rebuilds the bubbles if the messages differ from the copy last shown. Whether the
 * card is open is kept in P2pChat, not here. Picking a file and answering an offer are coroutines
 * that wait for the user, so they check after each wait that their objects still exist. A separate
 * button starts the user sync and reports the outcome of the mapping screen back to it.
 */
#include "app/p2p_sync/p2p_chat_panel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_chat_bubble.h"
#include "app/p2p_sync/p2p_info_row.h"
#include "app/rights/user_sync_mapping_screen.h"
#include "app/ui/dialogs/save_bytes_as.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/breakable_text.h"
#include "app/ui/widgets/eliding_label.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// A round button: the 19 px radius is half the fixed 38 px side, so the two change together.
QToolButton* iconButton(const QString& glyph, const QString& tip, const char* name) {
  auto* button = new QToolButton();
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(materialGlyphIcon(glyph, QColor::fromRgba(style::kAccent), 22));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(38, 38);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 19px; background: transparent; }"
                                       "QToolButton:hover { background: %1; }")
                            .arg(style::qss(style::kAccentTint)));
  return button;
}

// Tells rebuildList whether a bubble on screen still matches its entry. File name and size are not
// compared, so a change in those alone keeps the old bubble; a field that can change after an
// entry is added has to be compared here to be redrawn.
bool sameEntry(const ChatMessage& a, const ChatMessage& b) {
  return a.text == b.text && a.isSentByMe == b.isSentByMe && a.isFile == b.isFile && a.transferId == b.transferId &&
         a.status == b.status && a.timestamp == b.timestamp;
}

}  // namespace

// Session and chat are used without a null check, first by the refresh at the end of this
// constructor. That call touches nearly all the widgets made here, so it has to stay last.
P2pChatPanel::P2pChatPanel(P2pSyncSession* session, P2pChat* chat, QWidget* parent)
    : QFrame(parent), session_(session), chat_(chat) {
  setObjectName("p2pChatPanel");
  setStyleSheet(QStringLiteral("#p2pChatPanel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(style::qss(style::Palette::of(this).surface), style::qss(style::Palette::of(this).hairline)));
  const AppLocalizations& texts = appTextsOrEnglish(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(8);

  // The whole header opens and closes the chat, as its button does.
  header_ = new QWidget();
  header_->setObjectName("p2pChatHeader");
  header_->setCursor(Qt::PointingHandCursor);
  header_->setStyleSheet(QStringLiteral("#p2pChatHeader { border: none; background: transparent; }"));
  // A plain QWidget has no clicked signal, so the header's mouse releases are caught in
  // eventFilter.
  header_->installEventFilter(this);
  auto* header = new QHBoxLayout(header_);
  header->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap("chat", QColor::fromRgba(style::kAccent), 22));
  icon->setStyleSheet(QStringLiteral("border: none;"));
  header->addWidget(icon);
  // The peer names itself: a long unbroken name is cut, or the title would
  // widen the session screen; it still asks for its whole width.
  title_ = new ElidingLabel(QString());
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  title_->setObjectName("p2pChatTitle");
  style::applyText(title_, style::font(15, 600), QColor::fromRgba(style::kTitleInk));
  // setStyleSheet replaces the whole sheet, so the border rule is appended to what applyText has
  // set, and must come after it.
  title_->setStyleSheet(title_->styleSheet() + QStringLiteral(" border: none;"));
  header->addWidget(title_);
  badge_ = new QLabel();
  badge_->setObjectName("p2pChatBadge");
  badge_->setAlignment(Qt::AlignCenter);
  // The 22 px minimum is twice the 11 px corner radius, so a one-digit count is not narrower than
  // its two rounded ends.
  badge_->setMinimumWidth(22);
  badge_->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 11px; padding: 2px 6px; "
                                       "font-size: 11px; font-weight: 600;")
                            .arg(style::qss(style::kAccent)));
  header->addWidget(badge_);
  header->addStretch(1);
  toggle_ = iconButton("expand_more", texts.p2pChatExpand(), "p2pChatToggle");
  header->addWidget(toggle_);
  column->addWidget(header_);
  // The button takes its own clicks, so they do not also arrive as a release on the header, which
  // would toggle the chat straight back.
  connect(toggle_, &QToolButton::clicked, this, [this] { chat_->setExpanded(!chat_->expanded()); });

  body_ = new QWidget();
  body_->setStyleSheet(QStringLiteral("border: none;"));
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(8);
  auto* listHolder = new QWidget();
  list_ = new QVBoxLayout(listHolder);
  list_->setContentsMargins(0, 4, 0, 4);
  list_->setSpacing(0);
  // This stretch stays the last item of the list: it keeps a few bubbles at the top, and
  // rebuildList relies on it when clearing and inserting.
  list_->addStretch(1);
  scroll_ = new QScrollArea();
  useThinScrollBars(scroll_);
  scroll_->setObjectName("p2pChatList");
  // The holder follows the width of the viewport, so long lines wrap to the card as it is resized.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidget(listHolder);
  listHolder->setObjectName("p2pChatListHolder");
  const QString surface = style::qss(style::Palette::of(this).surface);
  listHolder->setStyleSheet(QStringLiteral("#p2pChatListHolder { background: %1; }").arg(surface));
  scroll_->viewport()->setStyleSheet(QStringLiteral("background: %1;").arg(surface));
  scroll_->setMinimumHeight(60);
  bodyLayout->addWidget(scroll_, 1);
  empty_ = new QLabel(texts.p2pChatEmpty());
  empty_->setObjectName("p2pChatEmpty");
  empty_->setAlignment(Qt::AlignCenter);
  style::applyText(empty_, style::font(14), QColor::fromRgba(style::kHintInk));
  bodyLayout->addWidget(empty_);

  auto* inputRow = new QHBoxLayout();
  auto* file = iconButton("attach_file", texts.p2pChatSendFile(), "p2pChatSendFile");
  inputRow->addWidget(file);
  message_ = new QLineEdit();
  message_->setObjectName("p2pChatInput");
  message_->setPlaceholderText(texts.p2pChatHint());
  message_->setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 18px; padding: 8px 14px; background: %2; }")
          .arg(style::qss(style::Palette::of(this).hairline), surface));
  style::setFieldInks(message_, style::Palette::of(this).title);
  inputRow->addWidget(message_, 1);
  auto* send = iconButton("send", texts.p2pChatSend(), "p2pChatSend");
  inputRow->addWidget(send);
  bodyLayout->addLayout(inputRow);
  column->addWidget(body_);

  connect(send, &QToolButton::clicked, this, [this] { sendTypedMessage(); });
  connect(message_, &QLineEdit::returnPressed, this, [this] { sendTypedMessage(); });
  connect(file, &QToolButton::clicked, this, [this] { pickAndOfferFile(); });
  connect(chat_, &P2pChat::changed, this, [this] { refresh(); });
  // The list follows its newest bubble while the user has not scrolled up:
  // a bubble grows after it is added (a file's status, wrapping at a new
  // width), so the end is kept whenever the range changes, not once.
  QScrollBar* bar = scroll_->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (followsEnd_) bar->setValue(maximum);
  });
  // Runs for the user's scrolling and for setValue alike. With a maximum of 500, scrolling to 430
  // stops the following and coming back to 500 resumes it.
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { followsEnd_ = value >= bar->maximum(); });
  // A bubble just added may not be laid out yet, so the maximum can still be the old one. Setting
  // the flag lets the rangeChanged handler finish the move once the range grows.
  connect(chat_, &P2pChat::scrollToEnd, this, [this, bar] {
    followsEnd_ = true;
    bar->setValue(bar->maximum());
  });
  // The returned task is dropped on purpose: the coroutine runs on by itself, and answers the chat
  // when the user has decided.
  connect(chat_, &P2pChat::fileOffered, this,
          [this](const QString& id, const QString& name, qint64 size) { askAboutOffer(id, name, size); });
  refresh();
}

// The field is cleared only after a successful send, so a refused text stays there to be sent
// again.
void P2pChatPanel::sendTypedMessage() {
  if (chat_->sendMessage(message_->text())) message_->clear();
}

// Sets everything from the current state and not from what changed, so it can run any number of
// times. Height comes after visibility, and the scroll to the input comes after both.
void P2pChatPanel::refresh() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::optional<QString> peer = session_->peerDeviceName();
  // An empty device name counts as none and gets the general word for the peer.
  title_->setFullText(texts.p2pChatWith(peer && !peer->isEmpty() ? *peer : texts.p2pChatPeer()));
  const bool expanded = chat_->expanded();
  const std::size_t count = chat_->messages().size();
  badge_->setText(QString::number(count));
  // The badge counts all messages, not unread ones, and shows only while the chat is closed: three
  // messages give "3", an empty chat gives no badge.
  badge_->setVisible(!expanded && count > 0);
  toggle_->setIcon(materialGlyphIcon(expanded ? "expand_less" : "expand_more", QColor::fromRgba(style::kAccent), 22));
  toggle_->setToolTip(expanded ? texts.p2pChatCollapse() : texts.p2pChatExpand());
  body_->setVisible(expanded);
  scroll_->setVisible(count > 0);
  empty_->setVisible(count == 0);
  applyExpandedHeight();
  rebuildList();
  // Only the step from closed to open scrolls the page. Doing it on each refresh would pull the
  // page to the input whenever a message or status came in.
  if (expanded && !wasExpanded_) keepInputInView();
  wasExpanded_ = expanded;
}

// Gives the open card 40 % of the window's height, rounded down: a window 801 px high gives 320. A
// closed card takes the height its layout asks for.
void P2pChatPanel::applyExpandedHeight() {
  constexpr double kExpandedShare = 0.40;
  const QWidget* host = window();
  // window() returns the panel itself when it has no parent. Taking a share of its own height
  // would then shrink it further at each call.
  if (chat_->expanded() && host && host != this) {
    setFixedHeight(static_cast<int>(host->height() * kExpandedShare));
  } else {
    // setFixedHeight sets both the minimum and the maximum, so both have to be released to let the
    // closed card shrink to its header.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

void P2pChatPanel::keepInputInView() {
  // Deferred: the card's new height reaches the page only once the layouts
  // above it have run.
  QTimer::singleShot(0, this, [this] {
    // The chat may have been closed or hidden between the request and this call.
    if (!chat_->expanded() || !isVisible()) return;
    QScrollArea* page = nullptr;
    // The search starts at the parent and takes the nearest scroll area around the card; the
    // chat's own list lies inside the card and is not met.
    for (QWidget* up = parentWidget(); up && !page; up = up->parentWidget()) page = qobject_cast<QScrollArea*>(up);
    if (!page) return;
    // Layout requests are posted events. They are delivered now, to all receivers, so that the
    // page scrolls by the new height and not the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The whole card when it fits, and at least its message field.
    page->ensureWidgetVisible(this, 0, 0);
    // Comes second so that the field wins when the card is taller than the page.
    page->ensureWidgetVisible(message_, 0, 8);
  });
}

void P2pChatPanel::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // The share follows the window's height as it is resized.
  if (QWidget* host = window(); host != this && host != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = host;
    host->installEventFilter(this);
  }
  applyExpandedHeight();
}

// Handles two watched objects: releases on the header toggle the chat, and resizes of the window
// set the height anew. The resize is passed on, since the window still needs it.
bool P2pChatPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
    auto* click = static_cast<QMouseEvent*>(event);
    // The header also gets the release when the mouse was pressed on it and then dragged away. The
    // rectangle check ignores that, as a button does.
    if (click->button() == Qt::LeftButton && header_->rect().contains(click->position().toPoint())) {
      chat_->setExpanded(!chat_->expanded());
      return true;
    }
  } else if (watched == watchedWindow_ && event->type() == QEvent::Resize) {
    applyExpandedHeight();
    if (chat_->expanded()) keepInputInView();
  }
  return QFrame::eventFilter(watched, event);
}

void P2pChatPanel::rebuildList() {
  const std::vector<ChatMessage>& messages = chat_->messages();
  // The sizes are compared first because this form of std::equal reads as many entries from shown_
  // as messages has, and would run past the end of a shorter list.
  const bool same =
      messages.size() == shown_.size() && std::equal(messages.begin(), messages.end(), shown_.begin(), sameEntry);
  // Leaving equal lists alone also keeps a text selection in a bubble when only the title or the
  // open state has changed.
  if (same) return;
  shown_ = messages;
  // Stops at one item, the closing stretch.
  while (list_->count() > 1) {
    QLayoutItem* item = list_->takeAt(0);
    // takeAt hands over the layout item but does not delete the widget it holds, so both are
    // deleted, the widget first because it is reached through the item.
    delete item->widget();
    delete item;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Each row goes in just before the stretch, which keeps the messages in order: with two rows and
  // the stretch the count is 3, and the third row goes to index 2.
  for (const ChatMessage& message : messages)
    list_->insertWidget(list_->count() - 1, buildP2PMessageBubble(message, texts, this));
}

QCoro::Task<> P2pChatPanel::pickAndOfferFile() {
  // The panel can be destroyed while the picker is open; this pointer then turns null and the code
  // after the wait stops.
  QPointer<P2pChatPanel> self = this;
  if (!session_->canSendToPeer()) {
    chat_->offerFile({});  // tells the user why nothing happens
    co_return;
  }
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::openFile;
  request.title = appTextsOrEnglish(this).p2pChatSendFile();
  const std::optional<QString> path = co_await pickFilePath(this, request);
  // No path, or an empty one, means there is nothing to offer, and the chat is not told.
  if (!self || !path || path->isEmpty()) co_return;
  chat_->offerFile(*path);
}

// The arguments are taken by value because the signal's references may be gone once the coroutine
// first waits. Each way out answers the offer, except when the panel or the chat no longer exists.
QCoro::Task<> P2pChatPanel::askAboutOffer(QString transferId, QString fileName, qint64 fileSize) {
  QPointer<P2pChatPanel> self = this;
  QPointer<P2pChat> chat = chat_;
  // The dialog needs an overlay host. Without one nobody can be asked, so the offer is rejected
  // and not left open.
  if (OverlayHost::of(this) == nullptr) {
    chat_->rejectFile(transferId);
    co_return;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const std::optional<QString> peer = session_->peerDeviceName();
  // Breakable, or a peer's long unbroken name would widen the dialog.
  auto* from =
      new QLabel(texts.p2pFileRequestFrom(breakLongWords(peer && !peer->isEmpty() ? *peer : texts.p2pChatPeer())));
  from->setObjectName("p2pFileRequestFrom");
  from->setTextFormat(Qt::PlainText);
  from->setWordWrap(true);
  layout->addWidget(from);
  layout->addWidget(buildP2PInfoRow(texts.p2pFileRequestName(), fileName));
  layout->addWidget(buildP2PInfoRow(texts.p2pFileRequestSize(), QString::fromStdString(formatP2PFileSize(fileSize))));
  auto* question = new QLabel(texts.p2pFileRequestQuestion());
  question->setFont(style::font(14, 700));
  question->setWordWrap(true);
  layout->addWidget(question);
  OstrelAlertDialog::Params params;
  params.icon = new QLabel();
  static_cast<QLabel*>(params.icon)
      ->setPixmap(materialGlyphPixmap("insert_drive_file", QColor::fromRgba(style::kAccent), 24));
  params.titleText = texts.p2pFileRequestTitle();
  params.content = content;
  auto* reject = styledButton(texts.p2pFileReject(), ostrelSoftFilledButtonStyle(), "p2pFileReject");
  auto* accept = styledButton(texts.p2pFileAccept(), ostrelPrimaryButtonStyle(), "p2pFileAccept");
  params.actions = {OstrelDialogStyle::actionRow(accept, reject)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("p2pFileRequestDialog");
  QObject::connect(reject, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(accept, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const std::optional<bool> answer =
      resultAs<bool>(co_await ModalLayer::show(this, dialog, dialog->modalOptions(false)));
  if (!self || !chat) co_return;
  // An empty answer also differs from true, so a dialog closed without a choice counts as a
  // rejection.
  if (answer != true) {
    chat->rejectFile(transferId);
    co_return;
  }
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::directory;
  request.title = texts.p2pFileRequestTitle();
  request.directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const std::optional<QString> folder = co_await pickFilePath(this, request);
  if (!self || !chat) co_return;
  // A cancelled folder pick reaches acceptFile as an empty folder, not as a rejection from here.
  chat->acceptFile(transferId, folder.value_or(QString()));
}

// The click only starts the sync. The button's state follows the changed signal, and the mapping
// screen opens when the sync asks for it with both user lists.
P2pUserSyncButton::P2pUserSyncButton(P2pSyncSession* session, P2pUserSync* userSync, QWidget* parent)
    : QPushButton(parent), session_(session), userSync_(userSync) {
  setObjectName("p2pSyncUsers");
  setText(appTextsOrEnglish(parent ? parent : this).p2pSyncUsersWithPeer());
  setIcon(materialGlyphIcon("group", QColor::fromRgba(style::kAccent), 18));
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(ostrelSoftFilledButtonStyle());
  connect(this, &QPushButton::clicked, this, [this] { userSync_->start(); });
  connect(userSync_, &P2pUserSync::changed, this, [this] { refresh(); });
  connect(userSync_, &P2pUserSync::mappingRequested, this,
          [this](const std::vector<RightsUser>& local, const std::vector<RightsUser>& remote) {
            openMapping(local, remote);
          });
  refresh();
}

void P2pUserSyncButton::refresh() {
  // The data channel only: over the relay the users are not synced.
  setVisible(session_->isLinkOpen());
  // Disabled while a sync runs, so a second click cannot start another.
  setEnabled(!userSync_->isRunning());
}

// Both lists are taken by value, since the coroutine outlasts the signal that delivered them.
// After the wait only local variables are used, so the button itself may be gone by then.
QCoro::Task<> P2pUserSyncButton::openMapping(std::vector<RightsUser> local, std::vector<RightsUser> remote) {
  QPointer<P2pUserSync> userSync = userSync_;
  // Shared between this coroutine and the callback held by the screen, so the flag stays valid
  // whichever of them ends first.
  auto applied = std::make_shared<bool>(false);
  UserSyncMappingCallback onApply = [userSync, applied](const std::vector<UserMappingDecision>& decisions) {
    *applied = true;
    if (userSync) userSync->applyMapping(decisions);
  };
  const AppLocalizations& texts = appTextsOrEnglish(this);
  QCoro::Task<> mapping = openUserSyncMappingScreen(this, std::move(local), std::move(onApply),
                                                    ScreenNavTrail::hub(texts.p2pScreenTitle()), std::move(remote));
  co_await std::move(mapping);
  // A screen closed without applying is reported too, so the sync learns that no decisions will
  // come. After an apply this is skipped, as applyMapping has already been called.
  if (userSync && !*applied) userSync->mappingClosed();
}

}  // namespace ostrel

#include "moc_p2p_chat_panel.cpp"
