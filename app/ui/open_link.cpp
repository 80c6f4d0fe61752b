/*
 * Turns stored text into a checked URL and hands it to the desktop. linkToOpen() is the one gate:
 * openLink() and linkHref() both go through it, so a label's href and the link that opens agree,
 * and an empty URL means refusal.
 */
#include "app/ui/open_link.h"

#include <QDesktopServices>
#include <algorithm>
#include <array>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/utils/links_colors.h"

namespace ostrel {
namespace {

bool isOpenableScheme(const QString& scheme) {
  static const std::array<QString, 4> kSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                               QStringLiteral("mailto"), QStringLiteral("ftp")};
  return std::find(kSchemes.begin(), kSchemes.end(), scheme.toLower()) != kSchemes.end();
}

}  // namespace

QUrl linkToOpen(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  const QString link = QString::fromStdString(utils::buildLinkForOpening(trimmed.toStdString()));
  // Strict parsing makes malformed text an invalid URL instead of having Qt repair it into
  // something the user did not store.
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || !isOpenableScheme(url.scheme())) return {};
  // A web or file-transfer link without a host names nothing to open.
  if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 && url.host().isEmpty()) return {};
  return url;
}

QString linkHref(const QString& text) {
  const QUrl url = linkToOpen(text);
  return url.isValid() ? url.toString() : text;
}

bool openLink(QWidget* context, const QString& text) {
  const QUrl url = linkToOpen(text);
  const AppServices* services = AppServices::find(context);
  // The && stops a refused URL from reaching either opener; QDesktopServices serves only a context
  // without AppServices.
  const bool opened = url.isValid() && (services ? services->openUrl(url) : QDesktopServices::openUrl(url));
  if (!opened) showErrorSnackBar(context, appTextsOrEnglish(context).cannotOpenLink());
  return opened;
}

}  // namespace ostrel
