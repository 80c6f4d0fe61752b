/*
 * Builds the settings tab for signaling servers, the user's own device, trusted devices and user
 * access as a column of four cards. The cards read settings, identity and trust data from a
 * SettingsTabContext and report changes through its callbacks. Adding, editing and deleting a
 * server run as coroutines around a dialog; the answer changes the shared server list, then the
 * tab is rebuilt, the settings are saved and the connection manager refreshes. The manager's
 * changed signal in turn redraws the server tiles. A dialog can outlast the widgets that opened
 * it, so the context travels as a QPointer and is tested again after the wait.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/p2p_sync/p2p_add_server_dialog.h"
#include "app/p2p_sync/p2p_device_info_dialog.h"
#include "app/rights/rights_navigation.h"
#include "app/rights/trusted_devices_screen.h"
#include "app/settings/settings_screen.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/progress_ring.h"
#include "core/log.h"

namespace ostrel {
namespace {

// Local names for shared style colours: the connection icons and the delete button follow the
// palette, with nothing to adjust here when it changes.
constexpr QRgb kConnectingOrange = style::kWarning;
constexpr QRgb kConnectedGreen = style::kSuccess;
constexpr QRgb kSyncDeleteRed = style::kDanger;

// The switch has no default, so a compiler that warns about missing cases points here when a state
// is added. Disconnected leaves the switch and shares the final return, which also gives every
// path a value.
QString connectionStateText(SignalingConnectionState state, const AppLocalizations& texts) {
  switch (state) {
    case SignalingConnectionState::connecting:
      return texts.syncStateConnecting();
    case SignalingConnectionState::connected:
      return texts.syncStateConnected();
    case SignalingConnectionState::error:
      return texts.syncStateError();
    case SignalingConnectionState::disconnected:
      break;
  }
  return texts.syncStateDisconnected();
}

// The fixed size keeps the icon square in its row, where a layout could otherwise stretch the
// label. The label starts without a parent and gets one from the layout it is added to.
QLabel* stateGlyph(const QString& name, QColor color, int size) {
  auto* label = new QLabel();
  label->setPixmap(materialGlyphPixmap(name, color, size));
  label->setFixedSize(size, size);
  return label;
}

// An icon alone says nothing to a screen reader, so the tooltip text doubles as the accessible
// name. The 20 px icon sits in a 36 px button, which leaves 8 px of clickable margin on each side.
QToolButton* iconButton(const QString& name, QColor color, const QString& tooltip, const char* objectName) {
  auto* button = new QToolButton();
  button->setObjectName(objectName);
  button->setIcon(materialGlyphIcon(name, color, 20));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  button->setFixedSize(36, 36);
  return button;
}

// The Expanding policy lets the button fill the width of its card while its height stays at the
// size hint. The icon is drawn white whatever the theme, so the button style has to keep a
// background that white stands out on.
QPushButton* raisedButton(const QString& text, const QString& icon, const char* objectName) {
  auto* button = styledButton(text, elevatedBtnStyle(), objectName);
  button->setIcon(materialGlyphIcon(icon, QColor(Qt::white), 18));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// An edited entry keeps the certificate it pinned while it still names the
// same server and still allows an untrusted one: saving the dialog must not
// open the door to a different certificate.
SignalingServer keepingPin(SignalingServer server, const std::vector<SignalingServer>& current) {
  // An entry that does not allow an untrusted certificate takes nothing over from the list and is
  // returned as it came.
  if (!server.allowUntrustedCertificate) return server;
  for (const SignalingServer& old : current) {
    // The url, the old permission and a recorded pin must all match up, and urls are compared as
    // exact strings. Changing only connectAtStart of server A finds A in the list and copies its
    // pin; changing the url from A to B finds no entry for B, so the pin of A is not carried over
    // to a different server.
    if (old.url == server.url && old.allowUntrustedCertificate && !old.pinnedCertificateSha256.empty()) {
      server.pinnedCertificateSha256 = old.pinnedCertificateSha256;
      break;
    }
  }
  return server;
}

// Does nothing where no services are found from the widget, so the callers need no check of their
// own.
void refreshSignalingConnections(QWidget* context) {
  if (AppServices* services = AppServices::find(context)) services->signalingConnections().refreshFromSettings();
}

// Called by the add and edit dialog when the user saves. Without an existing entry, upsertInList
// places the new one by itself. With one, its position is searched by the url it had when the
// dialog opened, so an edit that changes the url still replaces the right entry. If that entry has
// left the list in the meantime, the list stays as it is.
void onSaveSignalingServer(QPointer<QWidget> context, SettingsTabContext tab, const SignalingServer& server,
                           const std::optional<SignalingServer>& existing) {
  if (!context) return;
  std::vector<SignalingServer>& servers = tab.settings->signalingServers;
  // Looked up before the list changes, because the entry the pin is copied from may be the very
  // one replaced below.
  const SignalingServer entry = keepingPin(server, servers);
  if (!existing) {
    SignalingServer::upsertInList(servers, entry);
  } else {
    const auto at =
        std::find_if(servers.begin(), servers.end(), [&](const SignalingServer& s) { return s.url == existing->url; });
    // The distance from begin is the index to replace: a match on the third entry gives 2.
    if (at != servers.end()) SignalingServer::upsertInList(servers, entry, at - servers.begin());
  }
  // From here on the list is final. Rebuilding, saving or refreshing any earlier would work on the
  // old entries.
  tab.rebuild();
  tab.save();
  refreshSignalingConnections(context);
}

// The parameters are taken by value because they then live in the coroutine's frame: the click
// handler that starts it returns at the first suspension, and references to its data could dangle.
// A given server means editing it, nullopt means adding one.
QCoro::Task<> showAddEditServerDialog(QPointer<QWidget> context, SettingsTabContext tab,
                                      std::optional<SignalingServer> server) {
  if (!context) co_return;
  // Named, not written inside the co_await (GCC 12 destroys such lambdas twice).
  SaveSignalingServer onSave = [context, tab](const SignalingServer& chosen,
                                              const std::optional<SignalingServer>& existing) {
    onSaveSignalingServer(context, tab, chosen, existing);
  };
  // The answer comes back through onSave and not through the task's result, so nothing is left to
  // do here after the wait.
  QCoro::Task<> dialog = showP2PAddServerDialog(context, std::move(onSave), std::move(server));
  co_await std::move(dialog);
}

// Asks before it deletes. The index finds the entry only until the dialog opens; from then on the
// url copied here identifies it. No dialog appears when the context is gone, has no overlay host,
// or the index is past the end of the list, as index 2 is in a list of two.
QCoro::Task<> showDeleteServerDialog(QPointer<QWidget> context, SettingsTabContext tab, std::size_t index) {
  if (!context || OverlayHost::of(context) == nullptr || index >= tab.settings->signalingServers.size()) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const std::string url = tab.settings->signalingServers[index].url;
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), QStringLiteral("ostrelDialogCancel"));
  auto* discard =
      styledButton(texts.syncDiscard(), ostrelDestructiveButtonStyle(), QStringLiteral("ostrelDialogConfirm"));
  auto* body = OstrelDialogStyle::bodyLabel(QString::fromStdString(url), context);
  // The url is shown exactly as stored. With the label's automatic format, text that looks like
  // markup would be rendered instead.
  body->setTextFormat(Qt::PlainText);
  OstrelAlertDialog::Params params;
  params.titleText = texts.syncDeleteServerQuestion();
  params.content = body;
  params.actions = {OstrelDialogStyle::actionRow(discard, cancel)};
  auto* dialog = new OstrelAlertDialog(std::move(params));
  dialog->setObjectName(QStringLiteral("deleteServerDialog"));
  // Both buttons only close the layer with a bool, and the coroutine resumes with that value
  // below. The dialog is the context object of the connections, so they end with it.
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(discard, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // A result without a bool in it counts as a cancel. The context is tested again because the
  // settings may have been closed while the question was open.
  if (!context || !resultAs<bool>(result).value_or(false)) co_return;
  std::vector<SignalingServer>& servers = tab.settings->signalingServers;
  // Removed by url: the list may have changed while the dialog was open.
  const auto at = std::find_if(servers.begin(), servers.end(), [&](const SignalingServer& s) { return s.url == url; });
  // The entry went away while the question was open: with nothing to erase, nothing is rebuilt or
  // saved either.
  if (at == servers.end()) co_return;
  servers.erase(at);
  tab.rebuild();
  tab.save();
  refreshSignalingConnections(context);
}

// The servers card follows the connection manager by itself, so a change of
// connection state redraws only its tiles, never the fields around it.
class SignalingServersCard : public QWidget {
 public:
  // The frame with the title and the add button is built once and stays; later redraws touch only
  // the content of tiles_. That layout must exist before the first rebuildTiles at the end.
  SignalingServersCard(QWidget* context, SettingsTabContext tab) : context_(context), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("syncServersCard"));
    const AppLocalizations& texts = appTextsOrEnglish(context);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tiles = new QWidget();
    tiles_ = new QVBoxLayout(tiles);
    tiles_->setContentsMargins(0, 0, 0, 0);
    tiles_->setSpacing(8);
    auto* add = raisedButton(texts.addServer(), QStringLiteral("add"), "syncAddServer");
    // The returned task is not awaited: the coroutine runs on by itself, and QCoro keeps its frame
    // until it finishes.
    connect(add, &QPushButton::clicked, this, [this] { showAddEditServerDialog(context_, tab_, std::nullopt); });
    layout->addWidget(settings_ui::sectionCard(
        context, {settings_ui::titleRow(QStringLiteral("cloud"), texts.syncServersTitle()), tiles, add}));
    // Kept in a QPointer, so rebuildTiles can tell when the manager was destroyed before the card.
    manager_ = &AppServices::of(context).signalingConnections();
    connect(manager_, &SignalingConnectionManager::changed, this, [this] { rebuildTiles(); });
    rebuildTiles();
  }

 private:
  // Draws the tiles from scratch in list order, because the index handed to serverTile must be the
  // entry's place in the list.
  void rebuildTiles() {
    if (!context_ || !manager_) return;
    // takeAt hands over the layout item but leaves its widget alive, so both are disposed of here.
    // deleteLater waits for the event loop, so a tile whose own handler is still running is not
    // destroyed under it.
    while (QLayoutItem* item = tiles_->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    const AppLocalizations& texts = appTextsOrEnglish(context_);
    const std::vector<SignalingServer>& servers = tab_.settings->signalingServers;
    if (servers.empty()) {
      QLabel* none = settings_ui::note(texts.syncNoServersConfigured());
      none->setObjectName(QStringLiteral("syncNoServers"));
      tiles_->addWidget(none);
      return;
    }
    for (std::size_t i = 0; i < servers.size(); ++i) tiles_->addWidget(serverTile(servers[i], i, texts));
  }

  // The state is a snapshot asked for by url: a tile does not update itself but is replaced as a
  // whole when the manager reports a change. Entries with connectAtStart show the state twice, as
  // an icon and in words; the others show neither.
  QWidget* serverTile(const SignalingServer& server, std::size_t index, const AppLocalizations& texts) {
    const QString url = QString::fromStdString(server.url);
    const SignalingConnectionState state = manager_->getConnectionState(url);
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(8);
    layout->addWidget(stateGlyph(QStringLiteral("dns"), QColor::fromRgba(style::kAccent), 24), 0, Qt::AlignVCenter);
    if (server.connectAtStart) {
      // Error and disconnected share the wifi_off icon in the hint colour; the subtitle is what
      // tells the two apart.
      QLabel* stateIcon =
          state == SignalingConnectionState::connecting ? stateGlyph(QStringLiteral("wifi_find"), kConnectingOrange, 20)
          : state == SignalingConnectionState::connected ? stateGlyph(QStringLiteral("wifi"), kConnectedGreen, 20)
                                                         : stateGlyph(QStringLiteral("wifi_off"), style::kHintInk, 20);
      stateIcon->setObjectName(QStringLiteral("syncServerStateIcon"));
      layout->addWidget(stateIcon, 0, Qt::AlignVCenter);
    }
    layout->addSpacing(8);
    auto* texts_ = new QVBoxLayout();
    texts_->setSpacing(2);
    auto* title = new QLabel(url);
    title->setObjectName(QStringLiteral("syncServerUrl"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    style::applyText(title, style::font(14), QColor::fromRgba(style::kText));
    texts_->addWidget(title);
    if (server.connectAtStart) {
      auto* subtitle =
          new QLabel(texts.serverConnectAtStart() + QStringLiteral(" • ") + connectionStateText(state, texts));
      subtitle->setObjectName(QStringLiteral("syncServerState"));
      subtitle->setWordWrap(true);
      style::applyText(subtitle, style::font(12), QColor::fromRgba(style::kHintInk));
      texts_->addWidget(subtitle);
    }
    // The stretch gives the text column the spare width, which keeps the two buttons at the right
    // edge.
    layout->addLayout(texts_, 1);
    auto* edit =
        iconButton(QStringLiteral("edit"), style::accentInkOn(context_, itemSectionCardDecoration(context_).fill, 3.0),
                   texts.editServer(), "syncEditServer");
    // Holds a copy of the server and not a reference into the list, as the vector can change while
    // the dialog is open. The url in this copy is what onSaveSignalingServer searches for.
    connect(edit, &QToolButton::clicked, this, [this, server] { showAddEditServerDialog(context_, tab_, server); });
    // The light red is 2.6:1 on a grey desktop card: the theme's red.
    auto* remove = iconButton(QStringLiteral("delete"), style::themedInk(context_, QColor::fromRgba(kSyncDeleteRed)),
                              texts.syncDeleteServerQuestion(), "syncDeleteServer");
    // The index is the tile's place at the time it was drawn. showDeleteServerDialog checks it
    // against the current size and shows the url it finds there, so the user sees which entry
    // would go.
    connect(remove, &QToolButton::clicked, this, [this, index] { showDeleteServerDialog(context_, tab_, index); });
    layout->addWidget(edit, 0, Qt::AlignVCenter);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    QWidget* tile = itemSectionCardShell(context_, row);
    tile->setObjectName(QStringLiteral("syncServerTile"));
    return tile;
  }

  QPointer<QWidget> context_;
  // Copied on into each dialog coroutine. The settings are reached through a pointer, so a redraw
  // shows the list as it is by then.
  SettingsTabContext tab_;
  QVBoxLayout* tiles_ = nullptr;
  QPointer<SignalingConnectionManager> manager_;
};

// The label (weight 500, two fifths) and the selectable value, right-aligned.
QWidget* syncInfoRow(const QString& label, const QString& value, const char* name) {
  auto* row = new QWidget();
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* left = new QLabel(label);
  style::applyText(left, style::font(13, 500), QColor::fromRgba(style::kText));
  auto* right = new QLabel(value);
  right->setObjectName(QStringLiteral("syncInfoValue"));
  // Values such as a device name are shown as written and not read as rich text.
  right->setTextFormat(Qt::PlainText);
  right->setWordWrap(true);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right->setTextInteractionFlags(Qt::TextSelectableByMouse);
  style::applyText(right, style::font(13), QColor::fromRgba(style::kBodyInk));
  layout->addWidget(left, 2);
  layout->addWidget(right, 3);
  return row;
}

// Builds the card from the context as it is at this moment. Below the name field there are three
// forms: a progress ring while the trust data loads, the identity's rows once it is there, and
// nothing when loading ended without an identity. The info button is part of each form.
QWidget* myDeviceCard(QWidget* context, const SettingsTabContext& tab, const AppLocalizations& texts) {
  QList<QWidget*> children;
  children << settings_ui::titleRow(QStringLiteral("devices"), texts.syncMyDevice());
  OstrelTextField* name =
      settings_ui::textField(QStringLiteral("badge"), texts.syncDeviceName(), texts.syncDeviceNameHint());
  name->setObjectName(QStringLiteral("syncDeviceName"));
  name->edit()->setText(*tab.deviceNameText);
  // Only the user's typing is stored: the field may show the identity's
  // name while the setting is empty.
  QObject::connect(name->edit(), &QLineEdit::textEdited, name, [tab](const QString& text) {
    *tab.deviceNameText = text;
    // The raw text is kept apart from the setting, so spaces at the ends survive when the field is
    // built again. Typing "Desk " stores "Desk"; a field of nothing but spaces stores nullopt.
    // Each edit saves at once.
    const QString trimmed = text.trimmed();
    tab.settings->deviceName = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed.toStdString());
    tab.save();
  });
  children << name << settings_ui::note(texts.syncDeviceNameNote());
  if (tab.syncTrustLoading) {
    auto* loading = new QWidget();
    loading->setObjectName(QStringLiteral("syncIdentityLoading"));
    auto* centred = new QHBoxLayout(loading);
    centred->setContentsMargins(0, 4, 0, 4);
    centred->addWidget(new ProgressRing(28, QColor::fromRgba(style::kAccent), 3), 0, Qt::AlignCenter);
    children << loading;
  } else if (tab.deviceIdentity) {
    const DeviceIdentity& identity = *tab.deviceIdentity;
    const QString id = QString::fromStdString(identity.deviceId);
    auto* rows = new QWidget();
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(syncInfoRow(texts.syncInfoName(), QString::fromStdString(identity.deviceName), "syncInfoName"));
    // An id of up to 7 characters is shown whole, a longer one as its first 8 characters and an
    // ellipsis: "0123456789ab" becomes "01234567…".
    column->addWidget(
        syncInfoRow(texts.syncInfoId(), id.size() > 7 ? id.left(8) + QStringLiteral("…") : id, "syncInfoId"));
    column->addWidget(
        syncInfoRow(texts.syncInfoShortId(), QString::fromStdString(identity.fingerprint), "syncInfoShortId"));
    children << rows;
  }
  auto* info = raisedButton(texts.syncMyDevice(), QStringLiteral("info"), "syncMyDeviceInfo");
  info->setEnabled(tab.deviceIdentity != nullptr);
  QPointer<QWidget> guard = context;
  // The handler keeps the identity pointer from the time the card was built, so an identity that
  // arrives later needs a new card.
  QObject::connect(info, &QPushButton::clicked, info, [guard, identity = tab.deviceIdentity] {
    if (guard && identity) showP2PDeviceInfoDialog(guard, identity);
  });
  children << info;
  return settings_ui::sectionCard(context, children);
}

// Waits until the trusted devices screen is done and only then reloads, so that changes made there
// can reach the count on the card. The reload is skipped when the context has gone in the
// meantime.
QCoro::Task<> openTrustedDevicesThenReload(QPointer<QWidget> context, ScreenNavTrail trail,
                                           std::function<void()> reload) {
  co_await openTrustedDevicesScreen(context, std::move(trail));
  if (context && reload) reload();
}

// While the trust data loads, the count is left out instead of showing a number that may not hold,
// and the button stays disabled.
QWidget* trustedDevicesCard(QWidget* context, const SettingsTabContext& tab, const AppLocalizations& texts) {
  QList<QWidget*> children;
  children << settings_ui::titleRow(QStringLiteral("security"), texts.syncTrustedDevices())
           << settings_ui::description(texts.syncTrustedDevicesDescription());
  if (!tab.syncTrustLoading) {
    auto* count = new QLabel(shownCount(texts, tab.trustedDeviceCount, counts::trustedDevices));
    count->setObjectName(QStringLiteral("syncTrustedDeviceCount"));
    style::applyText(count, style::font(14, 600), QColor::fromRgba(style::kText));
    children << count;
  }
  auto* open = raisedButton(texts.syncTrustedDevices(), QStringLiteral("security"), "syncOpenTrustedDevices");
  open->setEnabled(!tab.syncTrustLoading);
  QPointer<QWidget> guard = context;
  // The trail and the reload function are copied into the handler because tab is only a reference
  // here and need not outlive this call.
  QObject::connect(open, &QPushButton::clicked, open,
                   [guard, trail = ScreenNavTrail::hub(texts.applicationSettings()), reload = tab.loadSyncTrustData] {
                     if (guard) openTrustedDevicesThenReload(guard, trail, reload);
                   });
  children << open;
  return settings_ui::sectionCard(context, children);
}

// The heading is laid out by hand instead of with titleRow, because the description sits under the
// title and beside the icon. Both buttons pass the same trail, so both screens start from the
// application settings.
QWidget* usersCard(QWidget* context, const AppLocalizations& texts) {
  auto* title = new QWidget();
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(settings_ui::sectionIcon(QStringLiteral("groups")), 0, Qt::AlignTop);
  auto* stacked = new QVBoxLayout();
  stacked->setSpacing(2);
  auto* heading = new QLabel(texts.syncUsersAndAccess());
  heading->setWordWrap(true);
  style::applyText(heading, style::font(16, 600), QColor::fromRgba(style::kTitleInk));
  stacked->addWidget(heading);
  stacked->addWidget(settings_ui::description(texts.rightsPeopleYouShareWith()));
  row->addLayout(stacked, 1);

  const ScreenNavTrail trail = ScreenNavTrail::hub(texts.applicationSettings());
  QPointer<QWidget> guard = context;
  auto* manage = raisedButton(texts.rightsManageUsers(), QStringLiteral("people"), "syncManageUsers");
  QObject::connect(manage, &QPushButton::clicked, manage, [guard, trail] {
    if (guard) openUsersListScreen(guard, trail);
  });
  auto* access = raisedButton(texts.rightsEditItemAccess(), QStringLiteral("account_tree"), "syncEditItemAccess");
  QObject::connect(access, &QPushButton::clicked, access, [guard, trail] {
    if (guard) openItemRightsEditorForOpenVaults(guard, trail);
  });
  // Grouped in a widget of their own, the buttons stand 8 px apart, closer than the 12 px
  // sectionCard puts between its children by default.
  auto* buttons = new QWidget();
  auto* column = new QVBoxLayout(buttons);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(manage);
  column->addWidget(access);
  return settings_ui::sectionCard(context, {title, buttons});
}

}  // namespace

// The returned widget has no parent yet; the caller places it. The servers card keeps itself
// current, while the other three show the context's values as they were at this call and need a
// rebuilt tab to change. The stretch at the end holds the cards at the top.
QWidget* buildSignalingServersTab(QWidget* context, const SettingsTabContext& tab) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 12, 16, 16);
  list->setSpacing(12);
  list->addWidget(new SignalingServersCard(context, tab));
  list->addWidget(myDeviceCard(context, tab, texts));
  list->addWidget(trustedDevicesCard(context, tab, texts));
  list->addWidget(usersCard(context, texts));
  list->addStretch(1);
  return content;
}

}  // namespace ostrel
