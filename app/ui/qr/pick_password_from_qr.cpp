/*
 * Asks for a QR code's text in a modal dialog and hands it back to the awaiting caller. The
 * coroutine creates both buttons first, passes them to the content widget, which connects them,
 * and then puts the same buttons in the dialog's action row. The content closes the modal layer
 * with the text or with nothing, and that result comes back through the co_await as a QVariant to
 * be unpacked.
 */
#include "app/ui/qr/pick_password_from_qr.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr int kContentWidth = 400;

// The pasted text without the line break a copy usually brings along.
QString codeText(const QString& pasted) {
  // Spaces and inner line breaks stay, since they may belong to the password: "ab \r\n" becomes
  // "ab " with its space.
  QString text = pasted;
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  return text;
}

// The body of the dialog: a hint and the box the code's text is pasted into.
// It wires the dialog's two buttons, which live in the action row.
class QrPasteContent : public QWidget {
 public:
  QrPasteContent(const QWidget* context, QPushButton* cancel, QPushButton* use) : use_(use) {
    setObjectName("qrPasteContent");
    setFixedWidth(kContentWidth);
    const AppLocalizations& texts = appTextsOrEnglish(context);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(OstrelDialogStyle::bodyLabel(texts.pasteQrCodeText(), context));
    text_ = new QPlainTextEdit();
    text_->setObjectName("qrPasteText");
    text_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    text_->setFixedHeight(96);
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: %3px; "
                                        "padding: 6px; }")
                             .arg(style::qss(style::kSurface), style::qss(style::kHairline))
                             .arg(style::kControlRadius));
    column->addWidget(text_);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(use, &QPushButton::clicked, this, [this] {
      // Trimming serves only the blank test; the code itself is returned with its spaces.
      const QString code = codeText(text_->toPlainText());
      if (!code.trimmed().isEmpty()) finish(QVariant(code));
    });
    // The box starts empty and textChanged has not fired yet, so this first call is what disables
    // the confirm button.
    refresh();
  }
  ~QrPasteContent() override { text_->clear(); }

 private:
  void refresh() { use_->setEnabled(!text_->toPlainText().trimmed().isEmpty()); }
  // The layer is looked up at the click, not in the constructor, because this widget is built
  // before the dialog is shown.
  void finish(std::optional<QVariant> result) {
    if (auto* layer = ModalLayer::of(this)) layer->close(std::move(result));
  }
  QPlainTextEdit* text_;
  QPushButton* use_;
};

}  // namespace

QCoro::Task<std::optional<QString>> pickPasswordFromQr(QWidget* context) {
  // With no overlay host a dialog has nowhere to appear, so the caller gets the same empty result
  // as for a cancel.
  if (context == nullptr || OverlayHost::of(context) == nullptr) co_return std::nullopt;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "qrPasteCancel");
  auto* use = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "qrPasteUse");
  OstrelAlertDialog::Params params;
  params.titleText = texts.scanQrCode();
  params.content = new QrPasteContent(context, cancel, use);
  params.actions = {OstrelDialogStyle::actionRow(use, cancel)};
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("qrPasteDialog");
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  co_return resultAs<QString>(result);
}

}  // namespace ostrel
