/*
 * Shows the details of this device's identity in a modal dialog and lets the user copy its
 * certificate fingerprint. The rows and buttons are built first from the identity, with a layout
 * that depends on whether it holds a certificate. The coroutine then waits in ModalLayer::show,
 * while the buttons' handlers run on their own copies.
 */
#include "app/p2p_sync/p2p_device_info_dialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_info_row.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "core/sync/p2p_records.h"

namespace ostrel {

// The identity must not be null, as it is read without a test. The pointer is passed by value, so
// the coroutine holds its own share for as long as it is suspended.
QCoro::Task<> showP2PDeviceInfoDialog(QWidget* context, std::shared_ptr<const DeviceIdentity> identity) {
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Copies: the identity may be replaced while the dialog is open.
  const QString certificate = QString::fromStdString(identity->certificate).trimmed();
  // Used only when there is a certificate; without one, neither the grouped label nor the copy
  // button is built.
  const QString fullFingerprint =
      QString::fromStdString(DeviceIdentity::fullCertificateFingerprintHex(identity->certificate));

  // Created without a parent; rows added to its layout become its children, and the dialog
  // receives it through params.content.
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildP2PInfoRow(texts.myDeviceName(), QString::fromStdString(identity->deviceName)));
  layout->addWidget(buildP2PInfoRow(texts.myDeviceId(), QString::fromStdString(identity->deviceId)));
  layout->addWidget(
      buildP2PInfoRow(texts.myDeviceCreated(), QString::fromStdString(formatP2PDate(identity->createdAt))));
  // Stays null when there is no certificate, and the click handler further down is then not
  // connected.
  QPushButton* copy = nullptr;
  // Without a certificate the short fingerprint is the only one there is and carries the plain
  // fingerprint label. With one, the same value is labelled as the short id, so that it is not
  // mistaken for the full fingerprint below it.
  if (certificate.isEmpty()) {
    layout->addWidget(buildP2PInfoRow(texts.myDeviceFingerprint(), QString::fromStdString(identity->fingerprint)));
  } else {
    layout->addWidget(buildP2PInfoRow(texts.myDeviceShortId(), QString::fromStdString(identity->fingerprint)));
    layout->addSpacing(12);
    auto* heading = OstrelDialogStyle::bodyLabel(texts.myDeviceCertificateFingerprint(), context);
    heading->setObjectName(QStringLiteral("certificateFingerprintHeading"));
    layout->addWidget(heading);
    // Grouping is for reading only: the button copies the ungrouped string.
    auto* grouped = new QLabel(
        QString::fromStdString(DeviceIdentity::groupFingerprintHexForDisplay(fullFingerprint.toStdString())));
    grouped->setObjectName(QStringLiteral("certificateFingerprint"));
    grouped->setTextFormat(Qt::PlainText);
    grouped->setWordWrap(true);
    grouped->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(14);
    grouped->setFont(mono);
    layout->addWidget(grouped);
    layout->addSpacing(8);
    copy = styledButton(texts.myDeviceCopyFingerprint(), outlinedBtnStyle(), QStringLiteral("copyFingerprint"));
    layout->addWidget(copy);
  }

  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), QStringLiteral("ostrelDialogClose"));
  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon(QStringLiteral("device_unknown"));
  params.titleText = texts.myDeviceTitle();
  params.content = content;
  params.actions = {close};
  params.scrollable = true;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("p2pDeviceInfoDialog"));
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  if (copy) {
    // The fingerprint is captured by value, so the handler does not lean on the coroutine's frame.
    // The dialog as context object ends the connection when it is destroyed.
    QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, fullFingerprint] {
      AppServices* services = AppServices::find(dialog);
      // Without the services nothing is copied, so the success message is skipped as well.
      if (services == nullptr) return;
      // A fingerprint is public: no secret hint, but the usual clearing.
      copyToClipboard(services->clipboardAutoClear(), fullFingerprint, ClipboardContent::plain);
      showSuccessSnackBar(dialog, appTextsOrEnglish(dialog).myDeviceFingerprintCopied());
    });
  }
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

}  // namespace ostrel
