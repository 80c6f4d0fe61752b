/*
 * Builds the import dialogs from plain text lines inside an OstrelAlertDialog and shows them as
 * coroutines. The unknown-format dialog and the report go through showWithOk, whose task finishes
 * only once the dialog is closed. The progress dialog is started without being awaited instead,
 * and the caller gets a handle whose close() takes it down. With no overlay host for the context,
 * nothing is shown and the tasks finish without waiting.
 */
#include "app/import_export/import_dialogs.h"

#include <QCoro/QCoroTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_counts.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"

namespace ostrel {
namespace {

// Limits only the lines drawn: with 25 errors the first 10 appear, while the failed count above
// them still says 25.
constexpr int kShownErrorLines = 10;
constexpr int kPreviewCharacters = 200;

// Holds the options in its own coroutine frame, so a caller may start it and drop the task. A
// QCoro task runs at once up to its first suspension and goes on after the task object is gone.
QCoro::Task<> showUntilClosed(QWidget* context, QWidget* dialog, ModalLayer::Options options) {
  co_await ModalLayer::show(context, dialog, options);
}

QCoro::Task<> showWithOk(QWidget* context, QString title, QWidget* content, QString objectName) {
  auto* ok = styledButton(appTextsOrEnglish(context).ok(), ostrelPrimaryButtonStyle(), "importDialogOk");
  OstrelAlertDialog::Params params;
  params.titleText = title;
  params.content = content;
  params.actions = {ok};
  params.scrollable = true;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName(objectName);
  // Closing the layer is what ends the co_await below; the value true is not read here.
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  co_await ModalLayer::show(context, dialog, dialog->modalOptions());
}

// Plain text is forced because some lines carry text from the imported file: markup in a preview
// shows as characters instead of being rendered.
QLabel* bodyLine(const QString& text, const QWidget* context) {
  QLabel* label = OstrelDialogStyle::bodyLabel(text, context);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString importItemCountText(const QWidget* context, int count) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  return shownCount(texts, count, counts::importItems);
}

QCoro::Task<ImportProgress> ImportProgress::show(QWidget* context) {
  ImportProgress progress;
  // layer_ stays null in this case, so close() on the result does nothing and callers need no
  // check of their own.
  if (OverlayHost::of(context) == nullptr) co_return progress;
  auto* content = new QWidget();
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(16);
  row->addWidget(new ProgressRing(22, QColor::fromRgba(style::kAccent), 2.5));
  QLabel* label = bodyLine(appTextsOrEnglish(context).importLoading(), context);
  label->setObjectName("importProgressText");
  row->addWidget(label, 1);
  OstrelAlertDialog::Params params;
  params.content = content;
  params.contentPadding = {24, 20, 24, 20};
  params.minWidth = 240;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("importProgressDialog");
  ModalLayer::Options options = dialog->modalOptions(false);
  options.escapeDismisses = false;
  QPointer<QWidget> shown(dialog);
  // Not awaited: that task ends when the dialog closes, and the caller can close it only after
  // this method has returned the handle. Awaiting here would wait forever.
  showUntilClosed(context, dialog, options);
  // The layer is looked up after the call above has shown the dialog; the QPointer covers a dialog
  // already destroyed by then.
  if (shown) progress.layer_ = ModalLayer::of(shown);
  // One turn of the event loop draws the dialog before the work holds the thread.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  co_return progress;
}

// A second call does nothing, since the pointer is cleared; a layer destroyed earlier has already
// turned the QPointer null.
void ImportProgress::close() {
  if (layer_) layer_->close(std::nullopt);
  layer_.clear();
}

QCoro::Task<> showImportUnknownDialog(QWidget* context, std::uint64_t fileSize, QString preview) {
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(bodyLine(texts.importFileSize(QString::number(fileSize)), context));
  column->addWidget(bodyLine(texts.importFilePreview(), context));
  // A shorter preview is shown whole; the limit counts UTF-16 units, as QString does.
  QLabel* shown = bodyLine(preview.left(kPreviewCharacters), context);
  shown->setObjectName("importUnknownPreview");
  shown->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(shown);
  column->addWidget(bodyLine(texts.importAcceptedFormats(), context));
  co_await showWithOk(context, texts.importUnknownTitle(), content, "importUnknownDialog");
}

QCoro::Task<> showImportReportDialog(QWidget* context, ImportReport report) {
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(bodyLine(
      texts.importReportSource(QString::fromUtf8(importSourceLabel(report.source).data(),
                                                 static_cast<qsizetype>(importSourceLabel(report.source).size()))),
      context));
  column->addSpacing(8);
  column->addWidget(bodyLine(texts.importReportScanned(QString::number(report.scanned)), context));
  column->addWidget(bodyLine(texts.importReportImported(QString::number(report.imported)), context));
  column->addWidget(bodyLine(texts.importReportDuplicates(QString::number(report.duplicates)), context));
  // This line and the two blocks below appear only for counts above zero, while the three counts
  // above are shown even at 0.
  if (report.unusableTotp > 0) {
    QLabel* line = bodyLine(texts.importReportUnusableTotp(QString::number(report.unusableTotp)), context);
    line->setObjectName("importReportUnusableTotp");
    column->addWidget(line);
  }
  if (report.leftOutRows > 0) {
    QLabel* line = bodyLine(texts.importReportLeftOutRows(QString::number(report.leftOutRows)), context);
    line->setObjectName("importReportLeftOutRows");
    column->addWidget(line);
  }
  if (report.failed > 0) {
    column->addWidget(bodyLine(texts.importReportFailed(QString::number(report.failed)), context));
    column->addSpacing(8);
    for (int i = 0; i < std::min<int>(kShownErrorLines, static_cast<int>(report.errors.size())); ++i) {
      QLabel* line = bodyLine(QStringLiteral("\u2022 ") + report.errors[i], context);
      QFont small = line->font();
      small.setPixelSize(12);
      line->setFont(small);
      line->setObjectName("importReportError");
      column->addWidget(line);
    }
  }
  co_await showWithOk(context, texts.importCompleteTitle(), content, "importReportDialog");
}

}  // namespace ostrel
