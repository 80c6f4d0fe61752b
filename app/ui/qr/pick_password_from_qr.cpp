#include "app/ui/qr/pick_password_from_qr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"

namespace ostrel {
namespace {

// The pasted text without the line break a copy usually brings along.
QString codeText(const QString& pasted) {
  QString text = pasted;
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  return text;
}

class QrPastePanel : public QFrame {
 public:
  explicit QrPastePanel(const AppLocalizations& texts) {
    setObjectName("qrPasteDialog");
    setStyleSheet("#qrPasteDialog { background: white; border: 1px solid rgba(17, 42, 87, 26); border-radius: 20px; }");
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    auto* title = new QLabel(texts.scanQrCode());
    title->setStyleSheet("font-size: 18px; font-weight: 600; color: #13055a;");
    column->addWidget(title);
    auto* hint = new QLabel(texts.pasteQrCodeText());
    hint->setWordWrap(true);
    hint->setStyleSheet("font-size: 14px; color: rgba(34, 33, 39, 204);");
    column->addWidget(hint);
    text_ = new QPlainTextEdit();
    text_->setObjectName("qrPasteText");
    text_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    text_->setFixedHeight(96);
    text_->setStyleSheet(
        "QPlainTextEdit { border: 1px solid rgba(17, 42, 87, 26); border-radius: 6px; padding: 6px; }");
    column->addWidget(text_);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    cancel_ = new QPushButton(texts.cancel());
    cancel_->setObjectName("qrPasteCancel");
    use_ = new QPushButton(texts.ok());
    use_->setObjectName("qrPasteUse");
    for (QPushButton* b : {cancel_, use_}) {
      b->setMinimumHeight(42);
      b->setCursor(Qt::PointingHandCursor);
      actions->addWidget(b, 1);
    }
    cancel_->setStyleSheet(
        "QPushButton { background: rgba(96, 146, 255, 26); color: #6092ff; border: none;"
        " border-radius: 6px; font-weight: 600; }");
    use_->setStyleSheet(
        "QPushButton { background: #6092ff; color: white; border: none; border-radius: 6px;"
        " font-weight: 600; } QPushButton:disabled { background: rgba(96, 146, 255, 90); }");
    column->addLayout(actions);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(use_, &QPushButton::clicked, this, [this] {
      const QString code = codeText(text_->toPlainText());
      if (!code.trimmed().isEmpty()) finish(QVariant(code));
    });
    refresh();
  }
  ~QrPastePanel() override { text_->clear(); }

 private:
  void refresh() { use_->setEnabled(!text_->toPlainText().trimmed().isEmpty()); }
  void finish(std::optional<QVariant> result) {
    if (auto* layer = ModalLayer::of(this)) layer->close(std::move(result));
  }
  QPlainTextEdit* text_;
  QPushButton* cancel_;
  QPushButton* use_;
};

}  // namespace

QCoro::Task<std::optional<QString>> pickPasswordFromQr(QWidget* context) {
  if (context == nullptr || OverlayHost::of(context) == nullptr) co_return std::nullopt;
  auto* panel = new QrPastePanel(appTextsOrEnglish(context));
  const auto result = co_await ModalLayer::show(context, panel);
  co_return resultAs<QString>(result);
}

}  // namespace ostrel
