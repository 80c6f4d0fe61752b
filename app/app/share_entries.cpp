/*
 * Looks up the share sheet through the anchor's services and awaits it with the text. A null
 * anchor, absent services and an absent sheet end in the same Error.
 */
#include "app/app/share_entries.h"

#include <memory>
#include <utility>

#include "app/app/app_services.h"
#include "app/sharing/share_sheet.h"
#include "core/errors.h"

namespace ostrel {

QCoro::Task<> shareTextFrom(QWidget* anchor, QString text) {
  AppServices* services = anchor ? AppServices::find(anchor) : nullptr;
  const std::shared_ptr<ShareSheet> sheet = services ? services->shareSheetHandle() : nullptr;
  if (!sheet) throw Error("no share sheet");
  ShareSheetRequest request;
  request.text = std::move(text);
  co_await sheet->share(anchor, std::move(request));
}

}  // namespace ostrel
