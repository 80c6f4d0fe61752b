/*
 * Builds a fixed snapshot of the paired state as widgets: a banner, two column headings and one
 * card per vault id. The constructor merges the ids of both devices' vault maps and passes them to
 * buildRow, which derives direction, status, footer and button from params_ with the help of the
 * static methods. Those methods read no widget state, so they can be called without an instance.
 * Clicks go back out through the callbacks in params_. Nothing here updates a card once it is
 * built, so a changed status needs a new widget.
 */
#include "app/wifi_sync/sync_stage2.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kGrey = style::kHintInk;
constexpr QRgb kBlue = style::kAccent;

QLabel* plain(const QString& text, const QString& name, const QFont& font, QRgb color) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  // The plain format is set because QLabel guesses by default: a vault name holding HTML tags
  // would otherwise be rendered as rich text instead of being shown as typed.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
  style::applyText(l, font, QColor::fromRgba(color));
  return l;
}

// A name in bold on at most two lines, or "—" in grey italics.
QLabel* nameCell(const std::optional<std::string>& name, Qt::Alignment alignment, const QString& objectName) {
  // A missing name and an empty one look the same here. The direction comes from the id maps
  // instead, so a vault with an empty name still counts as present.
  const bool none = !name || name->empty();
  QFont font = style::font(14, none ? 400 : 700);
  font.setItalic(none);
  QLabel* cell = plain(none ? QStringLiteral("—") : QString::fromStdString(*name), objectName, font,
                       none ? kGrey : style::kTitleInk);
  cell->setWordWrap(true);
  cell->setAlignment(alignment | Qt::AlignVCenter);
  // Two lines plus 2 px of slack: a line spacing of 17 gives 36. The metrics are read from the
  // cell after plain() has styled it, so this must follow that call.
  cell->setMaximumHeight(cell->fontMetrics().lineSpacing() * 2 + 2);
  // Ignored drops the text's width from the layout, so a long name cannot widen the card; with
  // equal stretch on both name cells the icon stays in the middle.
  cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return cell;
}

QLabel* directionIcon(WifiVaultSyncDirection direction) {
  const QString glyph = direction == WifiVaultSyncDirection::both       ? QStringLiteral("sync_alt")
                        : direction == WifiVaultSyncDirection::toRemote ? QStringLiteral("arrow_forward")
                                                                        : QStringLiteral("arrow_back");
  auto* badge = new QLabel();
  badge->setObjectName(QStringLiteral("wifiDirectionIcon"));
  // Exposes the enumerator as a number, 0 for both, 1 for toRemote and 2 for toLocal, so
  // reordering the enum changes what a reader of this property sees.
  badge->setProperty("direction", static_cast<int>(direction));
  badge->setFixedSize(32, 32);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(materialGlyphPixmap(glyph, QColor::fromRgba(style::kAccent), 18, badge->devicePixelRatioF()));
  badge->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 16px; border: none;").arg(style::qss(style::kAccentTint)));
  return badge;
}

}  // namespace

// With local vaults {a, b} and peer vaults {b, c}, a goes toRemote, b is both and c goes toLocal.
// An id found in neither map also yields toLocal; buildRow never meets that case, since its ids
// come from those two maps.
WifiVaultSyncDirection WifiSyncStage2::directionFor(const WifiSyncStage2Params& params, const std::string& vaultId) {
  const bool here = params.localVaults.contains(vaultId);
  const bool there = params.peerVaults.contains(vaultId);
  if (here && there) return WifiVaultSyncDirection::both;
  return here ? WifiVaultSyncDirection::toRemote : WifiVaultSyncDirection::toLocal;
}

QString WifiSyncStage2::directionLabel(const AppLocalizations& texts, WifiVaultSyncDirection direction) {
  switch (direction) {
    case WifiVaultSyncDirection::both:
      return texts.wifiOnBothDevices();
    case WifiVaultSyncDirection::toRemote:
      return texts.wifiOnlyOnThisDevice();
    case WifiVaultSyncDirection::toLocal:
      return texts.wifiOnlyOnOtherDevice();
  }
  return {};
}

std::optional<QString> WifiSyncStage2::resultFooter(const AppLocalizations& texts, VaultSyncStatus status,
                                                    const std::optional<QDateTime>& lastSync, bool declinedByPeer) {
  switch (status) {
    case VaultSyncStatus::synchronizing:
      return texts.wifiSynchronizing();
    case VaultSyncStatus::completed:
      // A finished sync without a recorded time gets no footer at all, rather than a label with an
      // empty time.
      if (!lastSync) return std::nullopt;
      return texts.wifiLastSync(QLocale().toString(lastSync->time(), QStringLiteral("HH:mm:ss")));
    case VaultSyncStatus::canceled:
      // One status covers two endings: a refusal by the peer has its own text, and any other
      // cancellation reads as an error.
      return declinedByPeer ? texts.wifiSyncDeclinedByPeer() : texts.wifiSyncError();
    default:
      return std::nullopt;
  }
}

WifiSyncStage2::WifiSyncStage2(WifiSyncStage2Params params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("wifiStage2"));
  const AppLocalizations& texts = appTextsOrEnglish(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* banner = new QFrame();
  banner->setObjectName(QStringLiteral("wifiConnectedBanner"));
  banner->setStyleSheet(QStringLiteral("#wifiConnectedBanner { background: %1; border-radius: 10px; }")
                            .arg(style::qss(style::kAccentTint)));
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(14, 10, 14, 10);
  auto* link = new QLabel();
  link->setPixmap(
      materialGlyphPixmap(QStringLiteral("link"), QColor::fromRgba(style::kAccent), 20, devicePixelRatioF()));
  link->setStyleSheet(QStringLiteral("background: transparent;"));
  bannerRow->addWidget(link);
  QFont bold(QStringLiteral("monospace"));
  bold.setStyleHint(QFont::Monospace);
  bold.setPixelSize(15);
  bold.setBold(true);
  bannerRow->addWidget(
      plain(texts.wifiConnectedTo(params_.peerHost), QStringLiteral("wifiConnectedTo"), bold, style::kTitleInk), 1);
  // Without a callback there is no button, so the click handler can call onDisconnect unchecked.
  if (params_.onDisconnect) {
    QPushButton* disconnect =
        styledButton(texts.wifiDisconnect(), ostrelSoftFilledButtonStyle(), QStringLiteral("wifiDisconnect"));
    connect(disconnect, &QPushButton::clicked, this, [this] { params_.onDisconnect(); });
    bannerRow->addWidget(disconnect);
  }
  column->addWidget(banner);

  auto* headers = new QHBoxLayout();
  headers->setContentsMargins(14, 6, 14, 0);
  headers->addWidget(
      plain(texts.wifiVaultsOnThisDevice(), QStringLiteral("wifiHeaderLocal"), style::font(12, 600), style::kHintInk),
      1);
  QLabel* right =
      plain(texts.wifiVaultsOnOtherDevice(), QStringLiteral("wifiHeaderRemote"), style::font(12, 600), style::kHintInk);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  headers->addWidget(right, 1);
  column->addLayout(headers);

  // A set drops the ids both devices share, so such a vault gets one row, and it sorts the rows by
  // id rather than by name.
  std::set<std::string> ids;
  for (const auto& [id, name] : params_.localVaults) ids.insert(id);
  for (const auto& [id, name] : params_.peerVaults) ids.insert(id);
  for (const std::string& id : ids) column->addWidget(buildRow(id));
}

// Searches the child widgets by the object name buildRow gives a card, so the prefix must be the
// same in both; null when the vault has no row.
QWidget* WifiSyncStage2::row(const std::string& vaultId) const {
  return findChild<QWidget*>(QStringLiteral("wifiVaultRow_") + QString::fromStdString(vaultId));
}

QWidget* WifiSyncStage2::buildRow(const std::string& vaultId) {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const WifiVaultSyncDirection direction = directionFor(params_, vaultId);
  const auto status = params_.statuses.contains(vaultId) ? params_.statuses.at(vaultId) : VaultSyncStatus::idle;
  const bool syncing = status == VaultSyncStatus::synchronizing;
  // A missing canSyncVault allows the start; a running sync forbids it whatever the callback says.
  const bool mayStart = (!params_.canSyncVault || params_.canSyncVault(vaultId)) && !syncing;
  std::optional<QDateTime> last;
  if (const auto it = params_.lastSync.find(vaultId); it != params_.lastSync.end()) last = it->second;
  const std::optional<QString> footer = resultFooter(texts, status, last, params_.declinedByPeer.contains(vaultId));
  std::optional<std::string> local;
  if (const auto it = params_.localVaults.find(vaultId); it != params_.localVaults.end()) local = it->second;
  std::optional<std::string> remote;
  if (const auto it = params_.peerVaults.find(vaultId); it != params_.peerVaults.end()) remote = it->second;

  auto* card = new QFrame();
  const QString name = QStringLiteral("wifiVaultRow_") + QString::fromStdString(vaultId);
  card->setObjectName(name);
  card->setStyleSheet(
      QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
          .arg(name, style::qss(style::Palette::of(card).surface), style::qss(style::Palette::of(card).hairline)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(6);

  auto* names = new QHBoxLayout();
  names->setSpacing(10);
  names->addWidget(nameCell(local, Qt::AlignLeft, QStringLiteral("wifiLocalName")), 1);
  names->addWidget(directionIcon(direction));
  names->addWidget(nameCell(remote, Qt::AlignRight, QStringLiteral("wifiRemoteName")), 1);
  layout->addLayout(names);

  auto* actions = new QHBoxLayout();
  actions->addWidget(
      plain(directionLabel(texts, direction), QStringLiteral("wifiDirectionLabel"), style::font(12), style::kHintInk),
      1);
  QPushButton* button = nullptr;
  // With a sync running but no onCancel, the else branch shows the start button, which mayStart
  // keeps disabled.
  if (syncing && params_.onCancel) {
    button = new QPushButton(texts.cancel());
    button->setObjectName(QStringLiteral("wifiVaultCancel"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; padding: 6px 12px; }")
            .arg(style::qss(style::kErrorRed)));
    // The id is captured by value because vaultId refers into the constructor's local set, which
    // is gone by the time of a click.
    connect(button, &QPushButton::clicked, this, [this, vaultId] { params_.onCancel(vaultId); });
  } else {
    button = styledButton(texts.wifiSynchronize(), ostrelSoftFilledButtonStyle(), QStringLiteral("wifiVaultSync"));
    button->setEnabled(mayStart);
    connect(button, &QPushButton::clicked, this, [this, vaultId] {
      if (params_.onStart) params_.onStart(vaultId);
    });
  }
  actions->addWidget(button);
  layout->addLayout(actions);

  if (footer) {
    // Grey is left for completed, since the other statuses with a footer are canceled, in red, and
    // synchronizing, in the accent colour.
    const QRgb color = status == VaultSyncStatus::canceled ? style::kErrorRed : syncing ? kBlue : kGrey;
    layout->addWidget(plain(*footer, QStringLiteral("wifiVaultFooter"), style::font(12), color));
  }
  return card;
}

}  // namespace ostrel

#include "moc_sync_stage2.cpp"
