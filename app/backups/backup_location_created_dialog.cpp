/*
 * Shows a recovery card on screen and lets the user copy its password, print the card or save it
 * as a PDF. Two public coroutines, one for a backup location and one for a vault, build the card's
 * content and pass it to a common function that lays out the widgets. That function creates the
 * buttons first and gives them to the dialog class, which wires their clicks and owns the content
 * they act on. The public coroutines finish when the modal layer is closed.
 */
#include "app/backups/backup_location_created_dialog.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/backups/backup_recovery_card.h"
#include "app/backups/backup_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/utils/clipboard.h"
#include "core/log.h"

namespace ostrel {
namespace {

// Holds the card's content for as long as the dialog is open and runs the actions on it. The
// buttons and the ring are made by the caller and placed in the dialog's content and action row;
// the raw pointers kept here are used to switch their state, not to delete them.
class BackupRecoveryCardDialog : public OstrelAlertDialog {
 public:
  // Without a printer the primary button saves the card as a PDF instead.
  BackupRecoveryCardDialog(Params params, BackupRecoveryCardContent content, QString jobName, QPushButton* copy,
                           QPushButton* print, ProgressRing* printing, QPushButton* close, bool savesPdf)
      : OstrelAlertDialog(std::move(params)),
        content_(std::move(content)),
        jobName_(std::move(jobName)),
        print_(print),
        printing_(printing),
        close_(close),
        savesPdf_(savesPdf) {
    connect(copy, &QPushButton::clicked, this, [this] {
      copyToClipboard(AppServices::of(this).clipboardAutoClear(), content_.password);
      showSuccessSnackBar(this, appTextsOrEnglish(this).backupCopied());
    });
    // The returned task is not awaited by anyone, so runPrint has to report its own failures.
    connect(print, &QPushButton::clicked, this, [this] { runPrint(); });
    connect(close, &QPushButton::clicked, this, [this] {
      if (ModalLayer* layer = ModalLayer::of(this)) layer->close(std::nullopt);
    });
  }
  ~BackupRecoveryCardDialog() override { content_.password.fill(QChar(0)); }

 private:
  // Puts the dialog in or out of its working state. The button's text is emptied while the ring
  // turns because both occupy the same spot, and the text put back depends on whether the button
  // saves or prints. Close is disabled too, so the button cannot end the dialog in the middle of
  // the job.
  void setPrinting(bool on) {
    busy_ = on;
    print_->setEnabled(!on);
    close_->setEnabled(!on);
    const AppLocalizations& texts = appTextsOrEnglish(this);
    print_->setText(on ? QString() : savesPdf_ ? texts.backupSaveCardPdf() : texts.backupPrintCard());
    printing_->setVisible(on);
  }

  QCoro::Task<> runPrint() {
    if (busy_) co_return;
    // The dialog may be destroyed while the job is awaited; after that point members are reached
    // through this pointer's test, not through a bare this.
    QPointer<BackupRecoveryCardDialog> self = this;
    setPrinting(true);
    try {
      if (savesPdf_) {
        QCoro::Task<bool> saving = saveBackupRecoveryCardPdf(this, content_, jobName_);
        // The await is evaluated before the pointer test, so a dialog that went away during the
        // save is noticed. A false result shows no message, and the busy state is still cleared
        // below.
        if (co_await std::move(saving) && self) showSuccessSnackBar(self, appTextsOrEnglish(self).backupCardPdfSaved());
      } else {
        QCoro::Task<> printing = printBackupRecoveryCard(this, content_, jobName_);
        co_await std::move(printing);
      }
    } catch (const std::exception& e) {
      log::warn("ostrel.backup", std::string("Backup recovery card print failed: ") + e.what());
      if (self) showErrorSnackBar(self, appTextsOrEnglish(self).backupCouldNotPrint());
    }
    // Placed after the catch so that success, a false result and a reported failure all give the
    // buttons back.
    if (self) setPrinting(false);
  }

  BackupRecoveryCardContent content_;
  QString jobName_;
  QPushButton* print_;
  ProgressRing* printing_;
  QPushButton* close_;
  bool savesPdf_;
  bool busy_ = false;
};

QCoro::Task<> showCardDialog(QWidget* context, BackupRecoveryCardContent content, QString title, QString message,
                             QString jobName) {
  // Leaves before creating widgets, which have no parent until the dialog takes them.
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* body = new QWidget();
  body->setFixedWidth(460);
  QVBoxLayout* column = backupColumn(body);
  QLabel* text = OstrelDialogStyle::bodyLabel(message, context);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(12);
  QLabel* subject = OstrelDialogStyle::bodyLabel(content.subjectLine, context);
  subject->setObjectName("recoveryCardSubject");
  subject->setWordWrap(true);
  QFont subjectFont = subject->font();
  subjectFont.setWeight(QFont::DemiBold);
  subject->setFont(subjectFont);
  column->addWidget(subject);
  column->addSpacing(12);
  auto* password = new QLabel(content.password);
  password->setObjectName("recoveryCardPassword");
  // Plain text keeps characters such as < or & in a password as they are, where automatic
  // detection could read them as markup.
  password->setTextFormat(Qt::PlainText);
  password->setWordWrap(true);
  password->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(14);
  password->setFont(mono);
  password->setStyleSheet(QStringLiteral("color: %1;").arg(style::qss(OstrelDialogStyle::bodyColor(context))));
  column->addWidget(password);
  column->addSpacing(8);
  auto* copy = styledButton(texts.backupCopyPassword(), ostrelSoftFilledButtonStyle(), "recoveryCardCopy");
  column->addWidget(copy, 0, Qt::AlignLeft);
  // Asked once, when the dialog is built. The answer fixes the button's label and object name, the
  // extra notice and the action behind the click, so these agree for the dialog's whole life.
  const bool savesPdf = !recoveryCardPrinterAvailable();
  if (savesPdf) {
    column->addSpacing(12);
    QLabel* noPrinter = OstrelDialogStyle::bodyLabel(texts.backupNoPrinter(), context);
    noPrinter->setObjectName("recoveryCardNoPrinter");
    noPrinter->setWordWrap(true);
    column->addWidget(noPrinter);
  }

  auto* print = styledButton(savesPdf ? texts.backupSaveCardPdf() : texts.backupPrintCard(), ostrelPrimaryButtonStyle(),
                             savesPdf ? "recoveryCardSavePdf" : "recoveryCardPrint");
  // The ring is a child of the button and centred by a layout set on it, so it appears in place of
  // the label while a job runs.
  auto* printing = new ProgressRing(18, Qt::white, 2, print);
  auto* ringLayout = new QHBoxLayout(print);
  ringLayout->setContentsMargins(0, 0, 0, 0);
  ringLayout->addWidget(printing, 0, Qt::AlignCenter);
  printing->hide();
  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");

  auto* titleRow = new QWidget();
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("print")));
  QLabel* titleLabel = OstrelDialogStyle::titleLabel(title, context);
  titleLabel->setWordWrap(true);
  titleLayout->addWidget(titleLabel, 1);

  OstrelAlertDialog::Params params;
  params.title = titleRow;
  params.content = body;
  params.actions = {OstrelDialogStyle::actionRow(print, close)};
  params.scrollable = true;
  // The content is moved away here. The labels above that read its subject line and password have
  // to be built before this point.
  auto* dialog = new BackupRecoveryCardDialog(std::move(params), std::move(content), std::move(jobName), copy, print,
                                              printing, close, savesPdf);
  dialog->setObjectName("backupRecoveryCardDialog");
  co_await ModalLayer::show(context, dialog, dialog->modalOptions(false));
}

}  // namespace

// The card's content and texts are named before the await: g++ 12 destroys
// temporaries of a co_await expression twice (string literals among them).
QCoro::Task<> showBackupLocationCreatedDialog(QWidget* context, QString locationLabel, QString password) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  BackupRecoveryCardContent content = BackupRecoveryCardContent::fromL10n(
      recoveryCardCreatedLabel(QDate::currentDate()), texts, locationLabel, password);
  // QCoro tasks start running when they are called, so the dialog is already being set up here and
  // the later await just waits for it to close.
  QCoro::Task<> showing =
      showCardDialog(context, std::move(content), texts.backupCardDialogTitle(), texts.backupCardDialogMessage(),
                     QStringLiteral("Ostrel-backup-recovery-card"));
  // QString detaches when a shared buffer is written to, so this fill leaves the text held by the
  // card readable.
  password.fill(QChar(0));
  co_await std::move(showing);
}

// Follows the same path as the location's dialog, but the content is built for a vault from its
// name, and the message and job name differ.
QCoro::Task<> showVaultRecoveryCardDialog(QWidget* context, QString password, QString vaultName) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  // The date on the card is the day this dialog is opened; nothing here asks when the vault itself
  // was made.
  BackupRecoveryCardContent content =
      BackupRecoveryCardContent::forVault(recoveryCardCreatedLabel(QDate::currentDate()), texts, password, vaultName);
  QCoro::Task<> showing =
      showCardDialog(context, std::move(content), texts.backupCardDialogTitle(), texts.backupVaultCardDialogMessage(),
                     QStringLiteral("Ostrel-vault-recovery-card"));
  password.fill(QChar(0));
  co_await std::move(showing);
}

}  // namespace ostrel
