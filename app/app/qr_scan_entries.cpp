/*
 * Opens the QR scanner in three ways: for the raw text of a code, for a peer-to-peer join code and
 * for a LAN join code. The raw way looks up where the context sits, then either pushes a page or
 * inserts an overlay entry whose answer travels through a shared PendingResult. The join ways give
 * the scanner a pair of callbacks, one that tests a text and one that parses it again and delivers
 * it.
 */
#include "app/app/qr_scan_entries.h"

#include <QPointer>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/sharing/qr_scan_screen.h"
#include "app/ui/generic/screen_nav_trail.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/navigation/screen_placement.h"
#include "core/sync/lan_join_qr_payload.h"

namespace ostrel {

QCoro::Task<std::optional<QString>> pickPasswordFromQr(QWidget* context) {
  const ScreenPlacement placement = screenPlacementFor(context);
  QrScanOptions options;
  options.returnRawText = true;
  if (const std::optional<ScreenNavTrail> trail = ScreenNavTrailScope::maybeOf(context)) {
    options.navTrail = trail->append(appTextsOrEnglish(context).scanQrCode());
  }
  if (placement.navigator != nullptr) {
    auto* screen = new QrScanScreen(std::move(options), context);
    co_return resultAs<QString>(co_await placement.navigator->push(screen));
  }
  // With neither a navigator nor an overlay host there is nowhere to show the scanner, which reads
  // like going back.
  if (placement.host == nullptr) co_return std::nullopt;
  // The first result finishes the request and removes the entry.
  PendingResult pending;
  // The callback needs the screen, but the screen takes the callback in its constructor. This
  // shared, still empty pointer is captured first and filled once the screen exists; being a
  // QPointer, it turns null if the screen is deleted.
  auto entry = std::make_shared<QPointer<QWidget>>();
  QPointer<OverlayHost> host = placement.host;
  options.onResult = [pending, entry, host](std::optional<QString> text) mutable {
    if (pending.isCompleted()) return;
    pending.complete(text ? std::optional<QVariant>(*text) : std::nullopt);
    if (host && *entry) host->remove(*entry);
  };
  // Made in the window, not under the context: a screen made inside the lock
  // screen would take on its look (a see-through background) for good.
  auto* screen = new QrScanScreen(std::move(options), placement.host->window());
  *entry = screen;
  placement.host->insert(screen, placement.layer);
  screen->setFocus();
  // A screen deleted with its window never answers: that counts as back.
  QObject::connect(screen, &QObject::destroyed, [pending]() mutable { pending.complete(std::nullopt); });
  co_return resultAs<QString>(co_await pending);
}

QCoro::Task<> scanP2pSyncJoinQr(QWidget* context, std::function<void(P2pSyncJoinQrPayload)> onJoin) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QrScanOptions options;
  options.navTrail = ScreenNavTrail({texts.p2pScreenTitle(), texts.scanQrCode()});
  options.takesJoinCode = [](const QString& text) {
    const std::string code = text.toStdString();
    // Having the form of a join code is not enough: one that does not parse is refused here, so
    // `onJoin` is never called with it.
    return isP2pSyncJoinQrPayload(code) && parseP2pSyncJoinQrPayload(code).has_value();
  };
  options.onJoinCode = [onJoin = std::move(onJoin)](const QString& text) {
    if (auto payload = parseP2pSyncJoinQrPayload(text.toStdString())) onJoin(std::move(*payload));
  };
  co_await showQrScanScreen(context, std::move(options));
}

QCoro::Task<> scanLanSyncJoinQr(QWidget* context, std::function<void(QString host)> onHost) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  QrScanOptions options;
  options.navTrail = ScreenNavTrail({texts.wifiSyncTitle(), texts.scanQrCode()});
  options.takesJoinCode = [](const QString& text) {
    // Unlike the peer-to-peer scan, this one ignores white space around the code. The callback
    // below must trim in the same way, or a text accepted here could fail to parse there.
    const std::string code = text.trimmed().toStdString();
    return isLanSyncJoinQrPayload(code) && parseLanSyncJoinQrPayload(code).has_value();
  };
  options.onJoinCode = [onHost = std::move(onHost)](const QString& text) {
    if (auto payload = parseLanSyncJoinQrPayload(text.trimmed().toStdString()))
      onHost(QString::fromStdString(payload->host));
  };
  co_await showQrScanScreen(context, std::move(options));
}

}  // namespace ostrel
