/*
 * Writes an open vault to an unencrypted file the user chooses, in coroutines that wait for
 * dialogs without blocking the event loop. exportVaultFromMenu asks for the format and passes
 * exportVaultToFile a closure that makes the text; that one warns, asks for the path, and only
 * then runs the closure and writes. The vault travels as its id hash and is looked up when needed,
 * since it may close while a dialog is up. The context widget may go as well, so a QPointer is
 * tested before it is used again after a wait. Backing out of a dialog ends the flow silently; a
 * failure to produce or write ends in a log line and a toast.
 */
#include "app/import_export/vault_export_flow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/error_toast.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/import_export/import_detect.h"
#include "core/log.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "core/vault/vault_refusal.h"

namespace ostrel {
namespace {

// One option of the format dialog, in the dialog body style.
class FormatOption : public QAbstractButton {
 public:
  explicit FormatOption(const QString& label, const QWidget* context) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(OstrelDialogStyle::bodyFont(context));
    // Taken from the context now, as the option has no parent yet; paintEvent draws with the
    // stored colour.
    ink_ = OstrelDialogStyle::bodyColor(context);
    setMinimumHeight(44);
  }
  QSize sizeHint() const override { return {260, 44}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Pressed wins over hovered: 12% of the accent while down, 6% with only the mouse over it.
    if (underMouse() || isDown()) p.fillRect(rect(), style::withOpacity(style::kAccent, isDown() ? 0.12 : 0.06));
    p.setPen(ink_);
    // The text keeps 24 pixels clear on both sides, so at the hinted width of 260 it has 212 to
    // draw in.
    p.drawText(rect().adjusted(24, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
  // paintEvent reads underMouse(), so entering has to ask for a repaint to show the tint, and
  // leaveEvent for another to clear it.
  void enterEvent(QEnterEvent* e) override {
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    update();
    QAbstractButton::leaveEvent(e);
  }

 private:
  QColor ink_;
};

// A one-pixel line coloured through the palette: a plain QWidget fills itself with its Window
// colour only when autoFillBackground is on.
QWidget* divider() {
  auto* line = new QWidget();
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(style::kHairline));
  line->setPalette(palette);
  return line;
}

QString labelOf(VaultExportFormat format) {
  const std::string_view label = vaultExportFormatLabel(format);
  // A string_view need not end in a zero byte, so the length is passed along.
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

}  // namespace

// Suspends until the dialog closes. An option closes the layer with its index, which is cast back
// to the enum, so the formats must be numbered from 0 to kVaultExportFormatCount - 1 without gaps.
// The overlay host is checked first, before any widget without a parent is made.
QCoro::Task<std::optional<VaultExportFormat>> pickVaultExportFormat(QWidget* context) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  OstrelAlertDialog::Params params;
  params.titleText = appTextsOrEnglish(context).chooseExportFormat();
  params.content = list;
  params.contentPadding = {0, 12, 0, 4};
  // A way out other than Escape or a tap beside the dialog.
  auto* cancel = styledButton(appTextsOrEnglish(context).cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* actions = new QWidget();
  auto* actionsRow = new QHBoxLayout(actions);
  actionsRow->setContentsMargins(0, 0, 0, 0);
  actionsRow->addStretch(1);
  actionsRow->addWidget(cancel);
  params.actions = {actions};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("exportFormatDialog");
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  });
  for (int i = 0; i < kVaultExportFormatCount; ++i) {
    const auto format = static_cast<VaultExportFormat>(i);
    auto* option = new FormatOption(labelOf(format), context);
    option->setObjectName(QStringLiteral("exportFormat%1").arg(i));
    QObject::connect(option, &QAbstractButton::clicked, dialog, [dialog, i] { ModalLayer::of(dialog)->close(i); });
    rows->addWidget(option);
    // The own formats form one group, each foreign format one of its own.
    if (i >= 3 && i < kVaultExportFormatCount - 1) rows->addWidget(divider());
  }
  const std::optional<QVariant> chosen = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // Cancel closes the layer with no value; only an int stands for a chosen option.
  if (!chosen || !chosen->canConvert<int>()) co_return std::nullopt;
  co_return static_cast<VaultExportFormat>(chosen->toInt());
}

QCoro::Task<> exportVaultToFile(QWidget* context, std::int64_t vaultIdHash, std::function<std::string()> produce,
                                QString extension) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  AppServices& services = AppServices::of(context);
  const AppLocalizations& texts = appTextsOrEnglish(context);
  const std::optional<bool> confirmed = co_await showConfirmationDlg(context, texts.no(), texts.exportUnencryptedBody(),
                                                                     texts.exportUnencryptedTitle(), texts.yes());
  // An optional compared with true: a dismissed dialog (no value) and a "no" both stop here, only
  // an explicit yes goes on.
  if (!self || confirmed != true) co_return;
  // Used only for the suggested name. The pointer must not be kept across the picker below, where
  // the vault may close.
  Vault* vault = services.controller().openVaultList().byIdHash(vaultIdHash);
  if (vault == nullptr) co_return;
  const QString baseName = QString::fromStdString(vaultExportSafeBaseName(vault->path().filename().string()));

  PendingResult picked;
  platform::FilePickerRequest request;
  request.kind = platform::FilePickerRequest::Kind::saveFile;
  request.title = texts.saveExportTitle();
  // For the base name "Work" and the extension "json" this suggests "Work.json" and filters on
  // "*.json".
  request.suggestedName = baseName + QStringLiteral(".") + extension;
  request.nameFilters = {QStringLiteral("*.") + extension};
  // The picker answers through a callback; completing the captured copy of `picked` resumes the
  // await below. A cancelled pick completes it too, with no value, or the coroutine would wait
  // forever.
  services.filePicker().pick(context, request, [picked](std::optional<QString> path) mutable {
    picked.complete(path ? std::optional<QVariant>(*path) : std::nullopt);
  });
  const std::optional<QString> path = resultAs<QString>(co_await picked);
  if (!self || !path || path->isEmpty()) co_return;
  try {
    // Produced now, after the path is known, so it holds the vault as it is.
    if (services.controller().openVaultList().byIdHash(vaultIdHash) == nullptr)
      throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
    // May throw, as the closure from exportVaultFromMenu does for a closed vault; the catch below
    // reports it, and no file has been written by then.
    std::string text = produce();
    // Every secret of the vault in plain text: overwritten whether or not it was written.
    const WipedOnExit wiped(text);
    // The view borrows the bytes of `text`, so the text must outlive the call and no second copy
    // of the secrets is made here.
    utils::writeFile(path->toStdString(), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    showSuccessSnackBar(context, texts.exportSaved());
  } catch (const std::exception& error) {
    log::warn("export", std::string("export failed: ") + error.what());
    showErrorSnackBar(context, texts.couldNotSaveExport());
  }
}

QCoro::Task<> exportVaultFromMenu(QWidget* context, std::int64_t vaultIdHash) {
  if (context == nullptr) co_return;
  QPointer<QWidget> self(context);
  const std::optional<VaultExportFormat> format = co_await pickVaultExportFormat(context);
  if (!format || !self) co_return;
  AppServices* services = &AppServices::of(context);
  const VaultExportFormat chosen = *format;
  // Captures the id hash rather than the Vault, because it runs two dialogs later: the lookup then
  // finds the vault as it is at that moment or throws.
  std::function<std::string()> produce = [services, vaultIdHash, chosen]() -> std::string {
    Vault* vault = services->controller().openVaultList().byIdHash(vaultIdHash);
    if (vault == nullptr) throw VaultRefusedError(VaultRefusedError::Reason::notOpen, "the vault is not open");
    return exportVault(*vault, chosen);
  };
  const std::string_view extension = vaultExportFormatExtension(chosen);
  co_await exportVaultToFile(context, vaultIdHash, std::move(produce),
                             QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size())));
}

}  // namespace ostrel
