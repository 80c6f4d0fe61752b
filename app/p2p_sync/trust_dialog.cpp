/*
 * Builds the modal dialog that asks whether to trust a device, and waits until it closes. The
 * content is put together first: the introduction, a panel with the peer's name and ids and, when
 * it sent a certificate, the full fingerprint with a copy button. The answer goes to the
 * onDecision callback, at most once, and not through the returned task. A dialog closed in some
 * other way ends the task without calling it.
 */
#include "app/p2p_sync/trust_dialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/p2p_sync/p2p_info_row.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/plain_tool_tip.h"
#include "core/sync/device_identity.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

// Also the base for the width of the name row, so both follow when it changes.
constexpr int kTrustDialogMinWidth = 440;

// The name a stranger gives itself, on one line whatever it holds: bounded
// and without breaks, then cut to the narrowest panel (the dialog's least
// width less its padding, the panel's and the label column).
QWidget* peerNameRow(const QString& label, const QString& deviceName, const QString& colon) {
  const QString name = QString::fromStdString(utils::oneShortLine(deviceName.toStdString()));
  QWidget* row = buildP2PInfoRow(label, name, colon);
  // The labels are found by the object names buildP2PInfoRow gives them. If those change, the row
  // is still returned, but the name is no longer cut to fit.
  auto* value = row->findChild<QLabel*>(QStringLiteral("p2pInfoValue"));
  auto* column = row->findChild<QLabel*>(QStringLiteral("p2pInfoLabel"));
  if (!value || !column) return row;
  // 20 is the dialog's padding on each side, and 13 is the panel's margin of 12 plus its border of
  // 1. With a label column 100 wide, 440 - 40 - 26 - 100 leaves 274 pixels for the name.
  const int width = kTrustDialogMinWidth - 2 * 20 - 2 * 13 - column->width();
  value->setWordWrap(false);
  value->setText(value->fontMetrics().elidedText(name, Qt::ElideRight, width));
  // Only a name that was cut gets a tooltip, and it shows the bounded single line, not the raw
  // text the peer sent.
  if (value->text() != name) value->setToolTip(plainToolTip(name));
  return row;
}

QWidget* deviceInfoPanel(const TrustDialogPeer& peer, const AppLocalizations& texts, QWidget* context) {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("trustDeviceInfo"));
  // The selector by object name keeps the border and background on the panel; a rule without a
  // selector would also reach the labels inside it.
  panel->setStyleSheet(
      QStringLiteral("#trustDeviceInfo { border: 1px solid %1; border-radius: 8px; background: %2; }")
          .arg(style::qss(OstrelDialogStyle::border(context)),
               style::qss(style::withOpacity(style::themedInk(context, QColor::fromRgba(style::kControl)), 0.5))));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(QStringLiteral("device_unknown"),
                                      style::themedInk(context, QColor::fromRgba(style::kLink)), 20,
                                      context ? context->devicePixelRatioF() : 1));
  icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  header->addWidget(icon);
  auto* title = new QLabel(texts.trustDeviceInformation());
  title->setFont(style::font(14, 700));
  title->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  header->addWidget(title, 1);
  column->addLayout(header);
  column->addSpacing(8);
  column->addWidget(peerNameRow(texts.trustName(), peer.deviceName, texts.infoRowColon()));
  column->addWidget(buildP2PInfoRow(texts.trustId(), shortDeviceIdForDisplay(peer.deviceId), texts.infoRowColon()));
  column->addWidget(buildP2PInfoRow(texts.trustShortId(), peer.fingerprint, texts.infoRowColon()));
  return panel;
}

}  // namespace

// Shows the first eight characters and an ellipsis: "0123456789" becomes "01234567…", while a
// seven-character id is shown whole.
QString shortDeviceIdForDisplay(const QString& deviceId) {
  return deviceId.size() >= 8 ? deviceId.left(8) + QStringLiteral("…") : deviceId;
}

QCoro::Task<> showTrustDialog(QWidget* context, TrustDialogPeer peer, std::function<void(bool)> onDecision,
                              QPointer<QWidget>* shown) {
  // With no overlay to show it in, the task ends at once: onDecision is not called and shown is
  // left as it was.
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // Trimmed so that a certificate of blanks alone counts as none; the fingerprint section and its
  // copy button are then left out.
  const QString certificate = peer.certificate.trimmed();

  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The caller may supply its own introduction; the catalogue's text stands in when that is empty.
  auto* intro = OstrelDialogStyle::bodyLabel(peer.intro.isEmpty() ? texts.trustIntro() : peer.intro, context);
  intro->setObjectName(QStringLiteral("trustIntro"));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  layout->addSpacing(16);
  layout->addWidget(deviceInfoPanel(peer, texts, context));
  QPushButton* copy = nullptr;
  QString fullFingerprint;
  if (!certificate.isEmpty()) {
    // Kept ungrouped for the clipboard; the label below shows the same digits in groups for
    // reading aloud or comparing.
    fullFingerprint = QString::fromStdString(DeviceIdentity::fullCertificateFingerprintHex(certificate.toStdString()));
    layout->addSpacing(12);
    auto* heading = new QLabel(texts.trustCertificateFingerprint());
    heading->setObjectName(QStringLiteral("trustFingerprintHeading"));
    heading->setFont(style::font(14, 700));
    layout->addWidget(heading);
    layout->addSpacing(6);
    auto* grouped = new QLabel(
        QString::fromStdString(DeviceIdentity::groupFingerprintHexForDisplay(fullFingerprint.toStdString())));
    grouped->setObjectName(QStringLiteral("trustFingerprint"));
    // Without this QLabel guesses whether its text is rich text.
    grouped->setTextFormat(Qt::PlainText);
    grouped->setWordWrap(true);
    grouped->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    grouped->setFont(mono);
    layout->addWidget(grouped);
    layout->addSpacing(4);
    copy = styledButton(texts.trustCopyFingerprint(), outlinedBtnStyle(), QStringLiteral("trustCopyFingerprint"));
    layout->addWidget(copy, 0, Qt::AlignLeft);
  }
  layout->addSpacing(16);
  auto* question = OstrelDialogStyle::bodyLabel(texts.trustQuestion(), context);
  question->setWordWrap(true);
  layout->addWidget(question);

  auto* decline = styledButton(texts.trustDecline(), ostrelSoftFilledButtonStyle(), QStringLiteral("trustDecline"));
  auto* accept = styledButton(texts.trustAccept(), ostrelPrimaryButtonStyle(), QStringLiteral("trustAccept"));
  OstrelAlertDialog::Params params;
  params.icon = OstrelDialogStyle::titleIcon(QStringLiteral("security"));
  params.titleText = texts.trustNewDevice();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(accept, decline)};
  params.minWidth = kTrustDialogMinWidth;
  params.maxWidth = 520;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(QStringLiteral("trustDialog"));

  // Both buttons hold their own copy of the lambda, so the flag is shared between them. A bool
  // captured by value would let each button decide once.
  auto decided = std::make_shared<bool>(false);
  const auto decide = [dialog, decline, accept, decided, onDecision](bool trust) {
    if (*decided) return;  // busy: the first press decides
    *decided = true;
    decline->setEnabled(false);
    accept->setEnabled(false);
    // The callback runs before the layer closes, so the decision has been delivered by the time
    // the code waiting for this task goes on.
    if (onDecision) onDecision(trust);
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  };
  // With dialog as the context object these connections end when it is destroyed.
  QObject::connect(decline, &QPushButton::clicked, dialog, [decide] { decide(false); });
  QObject::connect(accept, &QPushButton::clicked, dialog, [decide] { decide(true); });
  if (copy) {
    QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, fullFingerprint] {
      // A fingerprint is public; this copy stays on the clipboard.
      QGuiApplication::clipboard()->setText(fullFingerprint);
      showSuccessSnackBar(dialog, appTextsOrEnglish(dialog).trustFingerprintCopied());
    });
  }
  // Set before the wait so the caller can reach the dialog while it is open, for example to close
  // it when the peer leaves. The QPointer clears itself when the dialog is destroyed.
  if (shown) *shown = dialog;
  co_await ModalLayer::show(context, dialog, dialog->modalOptions(false));
}

}  // namespace ostrel
