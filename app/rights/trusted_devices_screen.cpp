/*
 * Shows the trusted devices with the user mapped to each, and lets them be filtered, reassigned,
 * renamed or removed. The first show event starts load(), which reads devices, mapping and users
 * through workers into the fields; buildContent() then draws the page from those fields. A new
 * filter redraws without reading, while the device actions change the store and then load again.
 * Loads and actions are coroutines that may outlive the screen, so they check a QPointer to it
 * after waiting, and a generation number lets the newest load win.
 */
#include "app/rights/trusted_devices_screen.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/l10n/shown_dates.h"
#include "app/rights/assign_user_dialog.h"
#include "app/rights/rights_widgets.h"
#include "app/rights/rights_worker.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/breakable_text.h"
#include "app/ui/widgets/eliding_label.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_option_card.h"
#include "app/ui/widgets/ostrel_overflow_menu.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/overflow_menu_popup.h"
#include "app/utils/worker_task.h"
#include "core/sync/device_identity.h"
#include "core/sync/trust_manager.h"

namespace ostrel {
namespace {

// The drop-down's value for "every device": the empty text is "unassigned".
const QString kAllUsersValue = QStringLiteral("__all_users__");

// The user filter's drop-down, with a glyph before each entry. The base class has to fill the
// items first, since the constructor reads each item's glyph name back from kGlyphRole.
class FilterDropdown : public ChoiceDropdown {
 public:
  FilterDropdown(const QList<Choice>& choices, const QVariant& current, std::function<void(const QVariant&)> chosen)
      : ChoiceDropdown(choices, current, std::move(chosen), nullptr) {
    for (int i = 0; i < count(); ++i)
      setItemIcon(i, materialGlyphIcon(itemData(i, kGlyphRole).toString(), QColor::fromRgba(rights_ui::kAccent), 18));
    setIconSize(QSize(18, 18));
  }

 protected:
  void paintEvent(QPaintEvent*) override { paintKitDropdownCurrent(this); }
};

// A label for text that may hold names from other devices: PlainText keeps Qt from guessing rich
// text and rendering markup found in them.
QLabel* plainLabel(const QString& text, const QFont& font, QColor color) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  style::applyText(label, font, color);
  return label;
}

// Asks for a new name, starting from the current one. Gives nothing when there is no host to show
// the dialog or it is cancelled, and the trimmed text when saved. That text can be empty, for
// instance after saving three spaces, so the caller has to check for it.
QCoro::Task<std::optional<QString>> askDeviceName(QWidget* context, QString current) {
  if (context == nullptr || OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* field =
      new OstrelTextField({.labelText = texts.trustedDevicesNameLabel(), .hintText = texts.trustedDevicesNameHint()});
  field->setObjectName("trustedDeviceNameField");
  field->edit()->setText(current);
  OstrelAlertDialog::Params params;
  params.titleText = texts.trustedDevicesRenameTitle();
  params.content = field;
  // Room for the French title on one line and "Enregistrer" whole.
  params.minWidth = 400;
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "trustedDeviceRenameCancel");
  auto* save = styledButton(texts.trustedDevicesSave(), ostrelPrimaryButtonStyle(), "trustedDeviceRenameSave");
  params.actions = {OstrelDialogStyle::actionRow(save, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("trustedDeviceRenameDialog");
  // Shared by the Save button and the Enter key, so both trim and close in the same way.
  const auto submit = [dialog, field] { ModalLayer::of(dialog)->close(field->text().trimmed()); };
  QObject::connect(save, &QPushButton::clicked, dialog, submit);
  QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(std::nullopt); });
  field->edit()->setFocus();
  co_return resultAs<QString>(co_await ModalLayer::show(context, dialog, dialog->modalOptions()));
}

}  // namespace

// Turns the time since lastSeen into its largest whole unit. The clock counts milliseconds and
// lastSeen microseconds, so the clock is scaled up before subtracting. Divisions drop the
// remainder: 7,199 seconds is 1 hour, 7,200 is 2 hours, and 90,000 is 1 day. Less than a minute
// reads "just now", and so does a time ahead of this clock, whose negative difference passes none
// of the limits.
QString formatTrustedDeviceLastSeen(const LocalDateTime& lastSeen, std::int64_t nowMs, const AppLocalizations& texts) {
  const std::int64_t seconds = (nowMs * 1000 - lastSeen.toEpochMicros()) / 1'000'000;
  const bool french = texts.isFrench();
  const auto ago = [french](std::int64_t n, const QString& one, const QString& many) {
    return ShownDates::count(n, french, one, many);
  };
  // Days at most: a device seen long ago says how many days.
  if (seconds >= 86400) return ago(seconds / 86400, texts.ageDay("%1"), texts.ageDays("%1"));
  // The limits are tested from the largest down, so the first that fits is the right unit; in
  // another order an hour would be reported as 60 minutes.
  if (seconds >= 3600) return ago(seconds / 3600, texts.ageHour("%1"), texts.ageHours("%1"));
  if (seconds >= 60) return ago(seconds / 60, texts.ageMinute("%1"), texts.ageMinutes("%1"));
  const QString now = texts.ageJustNow();
  // Here the phrase stands alone after a label, so its first letter is raised; the rest stays as
  // translated.
  return now.left(1).toUpper() + now.mid(1);
}

QString formatTrustedDeviceLastSeen(const LocalDateTime& lastSeen, std::int64_t nowMs) {
  return formatTrustedDeviceLastSeen(lastSeen, nowMs, AppLocalizations::lookup(QStringLiteral("en")));
}

// Takes the starting filter as it comes; whether that user still exists is settled in load(), once
// the user list is known. titleIn gives the title anew for another language.
TrustedDevicesScreen::TrustedDevicesScreen(const AppLocalizations& texts, Filter initialUserId, ScreenNavTrail trail,
                                           QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.trustedDevicesTitle(),
                         .trail = std::move(trail),
                         .titleIn = [](const AppLocalizations& t) { return t.trustedDevicesTitle(); }},
                        parent),
      filter_(std::move(initialUserId)) {
  setObjectName("trustedDevicesScreen");
  showLoading();
}

// Loaded once shown: only then does the screen reach its own window's services.
void TrustedDevicesScreen::showEvent(QShowEvent* event) {
  RightsScreenFrame::showEvent(event);
  // A widget gets a show event again whenever it is hidden and shown, so the flag lets the first
  // one alone start the load.
  if (std::exchange(started_, true)) return;
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle, and load() reports its own failures.
  load();
}

// Reads everything the screen shows, then redraws. The fields are replaced after both reads have
// succeeded, so a failure leaves the earlier devices, mapping and names together and consistent.
// Callers that await it must check that the screen still exists before touching it again.
QCoro::Task<> TrustedDevicesScreen::load() {
  QPointer<TrustedDevicesScreen> self = this;
  // Marks this run as the newest. If another load starts while this one waits, the numbers differ
  // and this one leaves without touching fields or page, so a slow older read cannot overwrite a
  // newer one.
  const int generation = ++generation_;
  showLoading();
  // Both service pointers are fetched before the first wait, while the screen is sure to exist.
  RightsWorker* rights = &AppServices::of(this).rights();
  TrustManager* trust = &AppServices::of(this).trustManager();
  try {
    auto readDevices = [trust] { return trust->getTrustedDevices(); };
    std::vector<TrustedDevice> devices = co_await runOnWorker(std::move(readDevices));
    if (!self) co_return;
    // Mapping and users are read in one job and come back as a pair, so the thread waits once for
    // both.
    auto readUsers = [](const RightsService& service) {
      return std::make_pair(service.loadDeviceUserMap(), service.listUsers());
    };
    std::pair<DeviceUserMap, std::vector<RightsUser>> read = co_await rights->run(std::move(readUsers));
    if (!self || generation != generation_) co_return;
    const std::vector<RightsUser>& users = read.second;
    devices_ = std::move(devices);
    deviceUsers_ = std::move(read.first.users);
    userNames_.clear();
    usersByName_.clear();
    for (const RightsUser& user : users) {
      userNames_[user.uid] = user.name;
      usersByName_.emplace_back(user.uid, user.name);
    }
    // Sorted by lower-cased name, so "anna" comes before "Bert"; a plain comparison would put
    // capitals first. Users whose names differ only in case keep the order in which the service
    // listed them.
    std::stable_sort(usersByName_.begin(), usersByName_.end(), [](const auto& a, const auto& b) {
      return QString::fromStdString(a.second).toLower() < QString::fromStdString(b.second).toLower();
    });
    // A filter on a user who is no longer listed would have no entry in the drop-down, so it goes
    // back to all users. The empty filter, "unassigned", is no user id and is kept.
    if (filter_ && !filter_->empty() && !userNames_.contains(*filter_)) filter_.reset();
  } catch (const std::exception& e) {
    if (!self || generation != generation_) co_return;
    // After a first load that failed there are no devices yet, so this draws the empty state
    // beneath the error toast.
    showContent(buildContent());  // what it showed before
    showErrorSnackBar(this, texts().trustedDevicesLoadFailed(errorToastText(e, texts())));
    co_return;
  }
  showContent(buildContent());
}

// During a load the new filter is merely stored: the load draws at its end and picks it up then.
void TrustedDevicesScreen::setFilter(Filter filter) {
  filter_ = std::move(filter);
  if (!isLoading()) showContent(buildContent());
}

// The filter has three states: no value lets every device through, the empty text those without a
// user, and an id those of that user. A device missing from the map, one mapped to nothing and one
// mapped to an empty id all become the empty text here, so the three are found together under
// "unassigned".
std::vector<TrustedDevice> TrustedDevicesScreen::filteredDevices() const {
  std::vector<TrustedDevice> shown;
  for (const TrustedDevice& device : devices_) {
    const auto found = deviceUsers_.find(device.deviceId);
    const std::string user = found != deviceUsers_.end() ? found->second.value_or("") : std::string();
    if (!filter_ || *filter_ == user) shown.push_back(device);
  }
  return shown;
}

QString TrustedDevicesScreen::deviceUserLabel(const std::string& deviceId) const {
  const auto found = deviceUsers_.find(deviceId);
  if (found == deviceUsers_.end() || !found->second || found->second->empty())
    return texts().trustedDevicesNotAssigned();
  // An id with no name in the user list is shown as it is, so the card still tells that the device
  // is mapped to someone.
  const auto name = userNames_.find(*found->second);
  return QString::fromStdString(name != userNames_.end() ? name->second : *found->second);
}

// Gives a copy, not a pointer into devices_: callers keep it across a dialog, during which a load
// may replace the whole vector. No value means the device has left the list since the card was
// drawn.
std::optional<TrustedDevice> TrustedDevicesScreen::deviceById(const std::string& deviceId) const {
  for (const TrustedDevice& device : devices_)
    if (device.deviceId == deviceId) return device;
  return std::nullopt;
}

// Builds the whole page anew from the fields. Without devices there is neither filter nor "remove
// all"; with devices both stay, even when the filter matches none, so the user can choose another.
// The list takes the spare height, which keeps the button at the bottom.
QWidget* TrustedDevicesScreen::buildContent() {
  if (devices_.empty()) return buildEmptyState();
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildFilter());
  layout->addWidget(buildList(), 1);
  // The error red reads 4.4:1 on the light page and 3.2:1 on a dark one.
  const QColor red = style::Palette::of(this).dangerText;
  auto* removeAll = new QPushButton(materialGlyphIcon("delete_sweep", red, 18), texts().trustedDevicesRemoveAll());
  removeAll->setObjectName("trustedDevicesRemoveAll");
  removeAll->setCursor(Qt::PointingHandCursor);
  removeAll->setFixedHeight(42);
  removeAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1; "
                                          "border-radius: 8px; font-weight: 600; }")
                               .arg(style::qss(red)));
  connect(removeAll, &QPushButton::clicked, this, [this] { removeAllDevices(); });
  auto* buttonRow = new QHBoxLayout();
  buttonRow->setContentsMargins(16, 8, 16, 8);
  buttonRow->addWidget(removeAll);
  layout->addLayout(buttonRow);
  return rightsScreenBody(column);
}

QWidget* TrustedDevicesScreen::buildEmptyState() {
  auto* column = new QWidget();
  column->setObjectName("trustedDevicesEmpty");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 0, 24, 24);
  layout->setSpacing(0);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Pushes the icon down by 15 percent of the usable screen height: 1,000 pixels give 150.
  // Multiplying before dividing keeps the integer result from becoming zero. Without a screen a
  // fixed gap stands in.
  layout->addSpacing(screen ? screen->availableGeometry().height() * 15 / 100 : 96);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap("devices_other", style::withOpacity(rights_ui::kAccent, 0.45), 64));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addSpacing(16);
  auto* heading = plainLabel(texts().trustedDevicesNoneYet(), style::font(16, 600), QColor::fromRgba(rights_ui::kInk));
  heading->setAlignment(Qt::AlignCenter);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  layout->addSpacing(8);
  auto* hint = plainLabel(texts().trustedDevicesNoneYetHint(), style::font(14), QColor::fromRgba(rights_ui::kGrey));
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addStretch(1);
  return rightsScrollingColumn(column, {0, 0, 0, 0});
}

QWidget* TrustedDevicesScreen::buildFilter() {
  // The two fixed entries come first, then the users in the order sorted by load(). "Unassigned"
  // carries the empty text, the same value filteredDevices() compares with, so "all users" needs a
  // marker of its own.
  QList<ChoiceDropdown::Choice> choices{{kAllUsersValue, texts().trustedDevicesAllUsers(), "groups"},
                                        {QString(), texts().trustedDevicesUnassigned(), "person_off"}};
  for (const auto& [id, name] : usersByName_)
    choices.push_back({QString::fromStdString(id), QString::fromStdString(name), "person"});
  const QString current = filter_ ? QString::fromStdString(*filter_) : kAllUsersValue;
  // Turns the entry back into a filter: the marker becomes no value, while the empty text stays a
  // filter with an empty id. Mixing up the two would show all devices under "unassigned".
  auto* dropdown = new FilterDropdown(choices, current, [this](const QVariant& value) {
    const QString chosen = value.toString();
    // After the drop-down has finished with its signal: it goes with the rebuild.
    QTimer::singleShot(
        0, this, [this, chosen] { setFilter(chosen == kAllUsersValue ? Filter() : Filter(chosen.toStdString())); });
  });
  dropdown->setObjectName("trustedDevicesFilter");
  auto* holder = new QWidget();
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(16, 12, 16, 4);
  layout->addWidget(dropdown);
  return holder;
}

// Gives one card for each device that passes the filter, or a notice when none does. The notice
// differs from the empty state, as here trusted devices do exist.
QWidget* TrustedDevicesScreen::buildList() {
  const std::vector<TrustedDevice> shown = filteredDevices();
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  if (shown.empty()) {
    column->setObjectName("trustedDevicesNoMatch");
    layout->setSpacing(0);
    const QScreen* screen = QGuiApplication::primaryScreen();
    layout->addSpacing(screen ? screen->availableGeometry().height() * 12 / 100 : 80);
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap("filter_alt_off", style::withOpacity(rights_ui::kAccent, 0.45), 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addSpacing(16);
    auto* line = plainLabel(texts().trustedDevicesNoMatch(), style::font(14), QColor::fromRgba(rights_ui::kInk));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    layout->addWidget(line);
    layout->addStretch(1);
    return rightsScrollingColumn(column, {16, 8, 16, 16});
  }
  // The stretch added after the cards takes up the leftover height, so a few cards stay at the top
  // at their own size.
  layout->setSpacing(10);
  for (const TrustedDevice& device : shown) layout->addWidget(buildCard(device));
  layout->addStretch(1);
  return rightsScrollingColumn(column, {16, 8, 16, 16});
}

// Draws one device. Everything the card needs later is copied out of the device, because
// buildList() passes a reference into a local vector that is gone once the page stands.
QWidget* TrustedDevicesScreen::buildCard(const TrustedDevice& device) {
  auto* body = new QWidget();
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new RightsIconBox("devices_other", QColor::fromRgba(rights_ui::kAccent), 40, 22), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  // A peer names itself: a long unbroken name is cut to the card, or it
  // would widen every card past the view and push its menu out.
  auto* name = new ElidingLabel(QString::fromStdString(device.deviceName));
  style::applyText(name, style::font(15, 600), QColor::fromRgba(rights_ui::kInk));
  name->setObjectName("trustedDeviceName");
  text->addWidget(name);
  text->addSpacing(4);
  const QString id = QString::fromStdString(device.deviceId);
  const QColor grey = QColor::fromRgba(rights_ui::kGrey);
  // The first eight characters are enough to tell devices apart at a glance; a shorter id is shown
  // whole. The full id stays on the card as its "deviceId" property.
  text->addWidget(
      plainLabel(texts().trustedDevicesIdLabel() + (id.size() >= 8 ? id.left(8) : id) + u'…', style::font(12), grey));
  // A certificate of nothing but white space counts as missing, and the card then falls back to
  // the stored fingerprint instead of computing one.
  const std::string certificate = QString::fromStdString(device.certificate).trimmed().toStdString();
  if (!certificate.empty()) {
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    // In groups of eight, as the trust dialog shows it: one unbroken line of
    // 64 digits cannot wrap and pushed a narrow window into scrolling sideways.
    auto* full = plainLabel(QString::fromStdString(DeviceIdentity::groupFingerprintHexForDisplay(
                                DeviceIdentity::fullCertificateFingerprintHex(certificate))),
                            mono, grey);
    full->setObjectName("trustedDeviceFingerprint");
    // Selectable so that the digits can be copied and compared elsewhere.
    full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    full->setWordWrap(true);
    text->addWidget(full);
  } else {
    text->addWidget(plainLabel(texts().trustedDevicesFingerprintLabel() + QString::fromStdString(device.fingerprint),
                               style::font(12), grey));
  }
  // Read once while the card is built: the "last seen" text does not move on by itself until the
  // page is drawn again.
  const std::int64_t nowMs = AppServices::of(this).clock().nowMs();
  text->addWidget(
      plainLabel(texts().trustedDevicesLastSeenLabel() + formatTrustedDeviceLastSeen(device.lastSeen, nowMs, texts()),
                 style::font(12), grey));
  text->addSpacing(4);
  // User names come from other devices too, with the user list's sync.
  auto* user = new ElidingLabel(texts().trustedDevicesUserLabel() + deviceUserLabel(device.deviceId));
  style::applyText(user, style::font(12, 500), style::accentInkOn(this, itemSectionCardDecoration(this).fill, 4.5));
  user->setObjectName("trustedDeviceUser");
  text->addWidget(user);
  row->addLayout(text, 1);
  auto* menu = new OstrelKebabButton();
  menu->setObjectName("trustedDeviceMenu");
  menu->setToolTip(texts().showMoreOptions());
  // A redraw replaces the cards and their buttons, so the handler holds the button through a
  // QPointer and does nothing once it has gone.
  QPointer<QWidget> anchor(menu);
  connect(menu, &QAbstractButton::clicked, this, [this, anchor, deviceId = device.deviceId] {
    if (anchor) showDeviceMenu(anchor, deviceId);
  });
  row->addWidget(menu, 0, Qt::AlignTop);
  auto* card = new RightsCard(body, {16, 12, 8, 12});
  card->setObjectName("trustedDeviceCard");
  card->setProperty("deviceId", id);
  return card;
}

// Opens the card's menu and runs the chosen action. The id is taken by value because the coroutine
// lives on after the click handler has returned. The anchor is used before the wait and not after
// it, as a redraw may delete it while the menu is open.
QCoro::Task<> TrustedDevicesScreen::showDeviceMenu(QWidget* anchor, std::string deviceId) {
  QPointer<TrustedDevicesScreen> self = this;
  const QColor ink = ostrelOverflowMenuItemColor(this);
  QList<QAction*> entries{ostrelOverflowMenuItem("user", "person", texts().trustedDevicesChangeUser(), ink, nullptr),
                          ostrelOverflowMenuItem("edit", "edit", texts().trustedDevicesEdit(), ink, nullptr),
                          ostrelOverflowMenuItem("remove", "delete", texts().trustedDevicesRemove(),
                                                 ostrelOverflowMenuDangerColor(this), nullptr)};
  entries.back()->setProperty(kDestructiveEntryProperty, true);
  const std::optional<QVariant> chosen = co_await popUpOverflowMenu(
      this, anchor->mapToGlobal(QPoint(0, anchor->height())), entries, QStringLiteral("trustedDeviceMenuPopup"));
  if (!self || !chosen) co_return;
  // The entries are told apart by the untranslated values given to them above, so the choice does
  // not depend on the language.
  const QString value = chosen->toString();
  if (value == QLatin1String("user"))
    co_await changeDeviceUser(deviceId);
  else if (value == QLatin1String("edit"))
    co_await renameDevice(deviceId);
  else if (value == QLatin1String("remove"))
    co_await removeDevice(deviceId);
}

// The dialog does the assigning itself. Its result is not looked at, so the screen loads again
// after a cancelled dialog too.
QCoro::Task<> TrustedDevicesScreen::changeDeviceUser(std::string deviceId) {
  QPointer<TrustedDevicesScreen> self = this;
  const std::optional<TrustedDevice> device = deviceById(deviceId);
  if (!device) co_return;
  co_await showChangeDeviceUserDialog(this, deviceId, QString::fromStdString(device->deviceName));
  if (self) co_await load();
}

QCoro::Task<> TrustedDevicesScreen::renameDevice(std::string deviceId) {
  QPointer<TrustedDevicesScreen> self = this;
  const std::optional<TrustedDevice> device = deviceById(deviceId);
  if (!device) co_return;
  const std::optional<QString> name = co_await askDeviceName(this, QString::fromStdString(device->deviceName));
  // Cancelling, closing or saving a blank name leaves the stored name as it was, without an error.
  if (!self || !name || name->isEmpty()) co_return;
  TrustManager* trust = &AppServices::of(this).trustManager();
  const std::string id = deviceId;
  try {
    // The job holds the trust manager and its own copies of the id and the name, nothing of the
    // screen, so it can finish after the screen has been closed.
    auto job = [trust, id, text = name->toStdString()] { trust->updateDeviceName(id, text); };
    co_await runOnWorker(std::move(job));
  } catch (const std::exception& e) {
    if (self) showErrorSnackBar(self, texts().trustedDevicesNameUpdateFailed(errorToastText(e, texts())));
    co_return;
  }
  if (!self) co_return;
  co_await load();
  if (self) showSuccessSnackBar(self, texts().trustedDevicesNameUpdated());
}

namespace {

// Ends every live session with the device (all devices, without one); true
// when one of them said so in a toast.
bool endSessionsWithUntrusted(AppServices* services, const std::optional<std::string>& deviceId) {
  // Remembers the toast now on screen, to see afterwards whether a new one has taken its place.
  // Through the QPointer a card deleted meanwhile reads as null, not as a dangling address.
  const QPointer<OstrelToastCard> before = currentOstrelToast();
  // An empty id stands for all devices. Directly connected slots run before emit returns, so a
  // toast they raise is already the current one on the next line.
  emit services->trustRemoved(deviceId ? QString::fromStdString(*deviceId) : QString());
  return currentOstrelToast() != before.data();
}

// The removal's own notice waits for what an ended session said.
void showTrustRemovalDone(QWidget* context, const QString& message, bool afterSession) {
  if (afterSession)
    showSuccessSnackBarAfterCurrent(context, message);
  else
    showSuccessSnackBar(context, message);
}

}  // namespace

// Asks, removes the trust on a worker, ends the device's sessions, reloads and then reports. The
// sessions must come after the write: if it fails the coroutine has left by then, and a device
// that is still trusted keeps its connection.
QCoro::Task<> TrustedDevicesScreen::removeDevice(std::string deviceId) {
  QPointer<TrustedDevicesScreen> self = this;
  const std::optional<TrustedDevice> device = deviceById(deviceId);
  if (!device) co_return;
  RightsQuestion question{
      .glyph = {},
      .iconColor = QColor::fromRgba(style::kErrorRed),
      .title = texts().trustedDevicesRemoveTitle(),
      // Breakable: a peer's long unbroken name would widen the question.
      .body = texts().trustedDevicesRemoveBody(breakLongWords(QString::fromStdString(device->deviceName))),
      .cancelLabel = texts().cancel(),
      .confirmLabel = texts().trustedDevicesRemove(),
      .objectName = QStringLiteral("trustedDeviceRemoveDialog"),
      .destructive = true};
  const std::optional<bool> confirmed = co_await showRightsQuestion(this, std::move(question));
  // No answer and a "no" both end here, before anything has changed.
  if (!self || confirmed != true) co_return;
  // Fetched while the screen is known to exist, because the services are needed after the worker's
  // wait, when the screen may be gone.
  AppServices* services = &AppServices::of(this);
  TrustManager* trust = &services->trustManager();
  const std::string id = deviceId;
  try {
    auto job = [trust, id] { trust->untrustDevice(id); };
    co_await runOnWorker(std::move(job));
  } catch (const std::exception& e) {
    // The store could not be written: the device is still trusted.
    if (self) showErrorSnackBar(self, texts().trustedDevicesRemoveFailed(errorToastText(e, texts())));
    co_return;
  }
  // The sessions end even when this screen has gone meanwhile.
  const bool sessionSaid = endSessionsWithUntrusted(services, id);
  if (!self) co_return;
  co_await load();
  if (self) showTrustRemovalDone(self, texts().trustedDevicesRemoved(), sessionSaid);
}

// Goes the same way as removeDevice(), but for the whole store at once. The count is taken before
// the question and serves its wording alone; the job removes whatever is trusted when it runs.
QCoro::Task<> TrustedDevicesScreen::removeAllDevices() {
  QPointer<TrustedDevicesScreen> self = this;
  const auto count = static_cast<qsizetype>(devices_.size());  // all of them, whatever the filter
  if (count == 0) co_return;
  // One device left is asked about as that device, not as "all 1".
  const bool one = countTakesSingular(count, texts().isFrench());
  RightsQuestion question{
      .glyph = {},
      .iconColor = QColor::fromRgba(style::kErrorRed),
      .title = one ? texts().trustedDevicesRemoveOnlyTitle() : texts().trustedDevicesRemoveAllTitle(),
      .body =
          one ? texts().trustedDevicesRemoveOnlyBody() : texts().trustedDevicesRemoveAllBody(QString::number(count)),
      .cancelLabel = texts().cancel(),
      .confirmLabel = texts().trustedDevicesRemove(),
      .objectName = QStringLiteral("trustedDevicesRemoveAllDialog"),
      .destructive = true};
  const std::optional<bool> confirmed = co_await showRightsQuestion(this, std::move(question));
  if (!self || confirmed != true) co_return;
  AppServices* services = &AppServices::of(this);
  TrustManager* trust = &services->trustManager();
  try {
    auto job = [trust] { trust->untrustAllDevices(); };
    co_await runOnWorker(std::move(job));
  } catch (const std::exception& e) {
    if (self) showErrorSnackBar(self, texts().trustedDevicesRemoveAllFailed(errorToastText(e, texts())));
    co_return;
  }
  // Without an id the signal carries the empty text, which ends the sessions of all devices.
  const bool sessionSaid = endSessionsWithUntrusted(services, std::nullopt);
  if (!self) co_return;
  co_await load();
  if (self) showTrustRemovalDone(self, texts().trustedDevicesAllRemoved(), sessionSaid);
}

// Pushes the screen onto the navigator that belongs to the context and waits for that push to
// finish; without a context or a navigator it does nothing. The starting filter follows the
// screen's three states: no value for all devices, the empty text for unassigned ones, an id for
// one user.
QCoro::Task<> openTrustedDevicesScreen(QWidget* context, ScreenNavTrail trail,
                                       std::optional<std::string> initialUserId) {
  Navigator* navigator = context ? Navigator::of(context) : nullptr;
  if (navigator == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  co_await navigator->push(
      new TrustedDevicesScreen(texts, std::move(initialUserId), trail.append(texts.trustedDevicesTitle())));
}

void TrustedDevicesScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again.
  if (content() != nullptr) {
    showContent(buildContent());
  } else {
    // Starting again raises the generation, so a load still under way drops its result and the
    // page is drawn once, by the newer one.
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_trusted_devices_screen.cpp"
