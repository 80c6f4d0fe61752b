/*
 * Asks for the details of an S3 location and returns them, or nothing when the user backs out.
 * showS3LocationSetupDialog builds the fields and buttons; the dialog class wires them, so that
 * typing clears the last message and decides anew which buttons are live. A connection test goes
 * through BackupService under an id made once per dialog, and the final result carries that same
 * id. Both sides share a SetupOutcome, from which the caller learns, even after the dialog is
 * gone, what was entered and whether tested keys must be removed.
 */
#include "app/backups/s3_location_setup_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "app/backups/backup_service.h"
#include "app/backups/backup_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/secret_alert_dialog.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/utils/secret_text.h"
#include "core/backups/backup_errors.h"
#include "core/utils/text.h"
#include "plus/backups/s3_backup_naming.h"

namespace ostrel {
namespace {

// The values index the field array and the parallel labels, hints and names, so their order must
// match in all of them: region is 3 and picks "eu-west-2" and "s3Region". count has to stay last,
// as it gives the array sizes.
enum class S3Field { endpoint, bucket, prefix, region, accessKey, secretKey, count };
constexpr int at(S3Field field) { return static_cast<int>(field); }

QString trimmed(const OstrelTextField* field) { return field->edit()->text().trimmed(); }

// Outlives the dialog: what it gave and whether a test stored keys.
struct SetupOutcome {
  // Set only by submit(); empty after a cancel.
  std::optional<S3LocationSetup> result;
  // Set before a test begins, so a dialog cancelled halfway through one still counts.
  bool tested = false;
};

class S3LocationSetupDialog : public SecretAlertDialog {
 public:
  S3LocationSetupDialog(const QWidget* context, Params params, std::array<OstrelTextField*, at(S3Field::count)> fields,
                        QLabel* bucketError, QLabel* message, QPushButton* test, ProgressRing* testing,
                        QPushButton* cancel, QPushButton* ok, std::shared_ptr<SetupOutcome> outcome)
      : SecretAlertDialog(std::move(params)),
        outcome_(std::move(outcome)),
        texts_(appTextsOrEnglish(context)),
        id_(newBackupLocationId()),
        fields_(fields),
        bucketError_(bucketError),
        message_(message),
        test_(test),
        testing_(testing),
        ok_(ok) {
    addSecretField(fields_[at(S3Field::secretKey)]->edit(), nullptr);
    // textEdited reports typing but not text set by code, so clearing a field from code does not
    // run this.
    for (OstrelTextField* field : fields_)
      connect(field->edit(), &QLineEdit::textEdited, this, [this] {
        setMessage({}, false);
        refresh();
      });
    connect(test, &QPushButton::clicked, this, [this] { runTest(); });
    connect(ok, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeWith(std::nullopt); });
    // Gives the buttons their first state: with the required fields empty, both Test and OK start
    // disabled.
    refresh();
  }

  const std::string& locationId() const { return id_; }

 private:
  // The reason the store would refuse the name, so the user can mend it.
  QString bucketError() const {
    using Kind = S3BucketNameProblem::Kind;
    const S3BucketNameProblem problem = s3BucketNameProblem(trimmed(fields_[at(S3Field::bucket)]).toStdString());
    const QString part = QString::fromStdString(problem.part);
    switch (problem.kind) {
      // An empty name shows no error, so the dialog does not open with a complaint; canSubmit()
      // refuses it separately.
      case Kind::none:
      case Kind::empty:
        return {};
      case Kind::underscore:
        return texts_.backupBucketUnderscore();
      case Kind::length:
      case Kind::characters:
        return texts_.backupBucketInvalid();
      case Kind::edges:
        return texts_.backupBucketEdges();
      case Kind::dotNeighbour:
        return texts_.backupBucketDotNeighbour();
      case Kind::ipAddress:
        return texts_.backupBucketIpAddress();
      case Kind::reservedPrefix:
        return texts_.backupBucketReservedPrefix(part);
      case Kind::reservedSuffix:
        return texts_.backupBucketReservedSuffix(part);
    }
    return texts_.backupBucketInvalid();
  }

  // The prefix is the one optional field. The secret key is tested untrimmed because credentials()
  // passes it on as typed.
  bool canSubmit() const {
    return !trimmed(fields_[at(S3Field::endpoint)]).isEmpty() && !trimmed(fields_[at(S3Field::bucket)]).isEmpty() &&
           !trimmed(fields_[at(S3Field::accessKey)]).isEmpty() &&
           !fields_[at(S3Field::secretKey)]->edit()->text().isEmpty() && bucketError().isEmpty() &&
           !trimmed(fields_[at(S3Field::region)]).isEmpty();
  }

  // The visible progress ring doubles as the "test running" flag, so it must be shown or hidden
  // before this is called. OK depends on the fields alone and stays usable during a test.
  void refresh() {
    const QString error = bucketError();
    bucketError_->setText(error);
    bucketError_->setVisible(!error.isEmpty());
    test_->setEnabled(!testing_->isVisible() && canSubmit());
    ok_->setEnabled(canSubmit());
  }

  // Empty text hides the label, and success then makes no difference. The colour is set on each
  // call, so a success after a failure does not stay red.
  void setMessage(const QString& text, bool success) {
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    style::applyText(message_, style::font(13), QColor::fromRgba(success ? style::kAccent : style::kErrorRed));
  }

  // Text fields are trimmed, so " eu-west-2 " is stored as "eu-west-2". Both callers check
  // canSubmit() first, so the region is filled in by then, while the prefix may be empty.
  BackupLocation location() const {
    const std::string regionText = trimmed(fields_[at(S3Field::region)]).toStdString();
    return BackupLocation::s3(id_, trimmed(fields_[at(S3Field::endpoint)]).toStdString(),
                              trimmed(fields_[at(S3Field::bucket)]).toStdString(),
                              trimmed(fields_[at(S3Field::prefix)]).toStdString(),
                              regionText.empty() ? std::nullopt : std::optional(regionText));
  }

  S3BackupCredentials credentials() const {
    // Blanks pasted around the access key are dropped, but the secret key is kept exactly as
    // typed.
    return {trimmed(fields_[at(S3Field::accessKey)]).toStdString(),
            SecureBytes::fromText(fields_[at(S3Field::secretKey)]->edit()->text().toStdString())};
  }

  QCoro::Task<> runTest() {
    if (!canSubmit() || testing_->isVisible()) co_return;
    QPointer<S3LocationSetupDialog> self = this;
    // The ring sits inside the button, so the label makes way for it and is put back when the test
    // ends.
    test_->setText(QString());
    testing_->show();
    setMessage({}, false);
    refresh();
    // The test stores the keys under id_, and the user may cancel while it runs. Setting this
    // before the call lets the cleanup after the dialog know about them.
    outcome_->tested = true;
    BackupService& backups = BackupService::of(this);
    QString text;
    bool success = false;
    try {
      // Location and credentials are read from the fields here, so typing during the test does not
      // change what is tested.
      co_await backups.testS3Connection(location(), credentials());
      success = true;
    } catch (const std::exception& e) {
      text = QString::fromUtf8(e.what());
    }
    // OK and Cancel stay live while the test runs: the dialog may be gone.
    if (!self || wiped()) co_return;
    if (success) text = texts_.backupConnectionSuccessful();
    // Hidden before refresh(), which would otherwise take the test as still running and leave the
    // button disabled.
    testing_->hide();
    test_->setText(texts_.backupTestConnection());
    setMessage(text, success);
    refresh();
  }

  void submit() {
    if (!canSubmit()) return;
    // The details travel in the shared outcome, and the layer's result is only a marker that OK
    // was chosen. They are read before closing, while the fields still hold their text.
    outcome_->result = S3LocationSetup{location(), credentials()};
    closeWith(QVariant(true));
  }

  // Cancel passes nullopt, which closes the layer without a result.
  void closeWith(std::optional<QVariant> value) {
    if (ModalLayer* layer = ModalLayer::of(this)) layer->close(std::move(value));
  }

  std::shared_ptr<SetupOutcome> outcome_;
  const AppLocalizations& texts_;
  // Stays the same for the dialog's lifetime, so repeated tests use one key-store entry instead of
  // leaving several.
  std::string id_;
  std::array<OstrelTextField*, at(S3Field::count)> fields_;
  QLabel* bucketError_;
  QLabel* message_;
  QPushButton* test_;
  ProgressRing* testing_;
  QPushButton* ok_;
};

// Caps the label at the given number of lines. The font is applied before measuring, since the
// metrics depend on it: a line spacing of 15 and 3 lines give 15 * 3 + 2 = 47 pixels.
QLabel* helpLabel(const QString& text, int lines) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  style::applyText(label, style::font(12), QColor::fromRgba(style::kHintInk));
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
  return label;
}

}  // namespace

QCoro::Task<std::optional<S3LocationSetup>> showS3LocationSetupDialog(QWidget* context) {
  if (OverlayHost::of(context) == nullptr) co_return std::nullopt;
  // The calling widget can be destroyed while the dialog is open, and it is needed again
  // afterwards for the cleanup.
  QPointer<QWidget> caller = context;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto* content = new QWidget();
  content->setFixedWidth(440);
  QVBoxLayout* column = backupColumn(content, 10);
  std::array<OstrelTextField*, at(S3Field::count)> fields{};
  const std::array<QString, at(S3Field::count)> labels{texts.backupEndpointUrl(),    texts.backupBucket(),
                                                       texts.backupPrefixOptional(), texts.backupRegion(),
                                                       texts.backupAccessKey(),      texts.backupSecretKey()};
  const std::array<QString, at(S3Field::count)> hints{
      QString(), QStringLiteral("ostrel-backup"), QString(), QStringLiteral("eu-west-2"), QString(), QString()};
  const std::array<const char*, at(S3Field::count)> names{"s3Endpoint", "s3Bucket",    "s3Prefix",
                                                          "s3Region",   "s3AccessKey", "s3SecretKey"};
  auto* bucketError = new QLabel();
  bucketError->setObjectName("s3BucketError");
  bucketError->setWordWrap(true);
  style::applyText(bucketError, style::font(12), QColor::fromRgba(style::kErrorRed));
  for (int i = 0; i < at(S3Field::count); ++i) {
    // A field without an example uses its label as the hint: the bucket shows "ostrel-backup", the
    // endpoint its own label.
    fields[i] = new OstrelTextField({.labelText = labels[i], .hintText = hints[i].isEmpty() ? labels[i] : hints[i]});
    fields[i]->setObjectName(names[i]);
    fields[i]->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    if (i == at(S3Field::accessKey)) {
      QLabel* heading = OstrelDialogStyle::bodyLabel(texts.backupCredentials(), context);
      heading->setFont(style::font(14, 600));
      column->addSpacing(4);
      column->addWidget(heading);
    }
    column->addWidget(fields[i]);
    if (i == at(S3Field::bucket)) {
      column->addWidget(bucketError);
      column->addWidget(helpLabel(texts.backupBucketHelp(), 3));
    }
    if (i == at(S3Field::region)) column->addWidget(helpLabel(texts.backupRegionHelp(), 2));
  }
  fields[at(S3Field::secretKey)]->edit()->setEchoMode(QLineEdit::Password);
  // This call replaces the hints set in the loop rather than adding to them, so the two general
  // ones are repeated.
  fields[at(S3Field::secretKey)]->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                                              Qt::ImhNoAutoUppercase);
  auto* message = new QLabel();
  message->setObjectName("s3TestMessage");
  // Failure messages come from exceptions; as plain text, any markup in them is shown literally
  // instead of being rendered.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message->hide();
  column->addWidget(message);

  auto* test = styledButton(texts.backupTestConnection(), outlinedBtnStyle(), "s3TestConnection");
  auto* testing = new ProgressRing(16, QColor::fromRgba(style::kAccent), 2, test);
  testing->hide();
  auto* testLayout = new QHBoxLayout(test);
  testLayout->setContentsMargins(0, 0, 0, 0);
  testLayout->addWidget(testing, 0, Qt::AlignCenter);
  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* ok = styledButton(texts.ok(), ostrelPrimaryButtonStyle(), "ostrelDialogConfirm");
  auto* actions = new QWidget();
  auto* actionLayout = new QHBoxLayout(actions);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  actionLayout->setSpacing(12);
  actionLayout->addWidget(test);
  actionLayout->addStretch(1);
  actionLayout->addWidget(cancel);
  actionLayout->addWidget(ok);

  OstrelAlertDialog::Params params;
  params.titleText = texts.backupS3Bucket();
  params.content = content;
  params.actions = {actions};
  params.scrollable = true;
  auto outcome = std::make_shared<SetupOutcome>();
  auto* dialog = new S3LocationSetupDialog(context, std::move(params), fields, bucketError, message, test, testing,
                                           cancel, ok, outcome);
  dialog->setObjectName("s3LocationSetupDialog");
  // Copied while the dialog is certain to exist, because the cleanup needs the id after it has
  // closed.
  const std::string id = dialog->locationId();
  // The task is kept and awaited two steps later, so that the endpoint field gets the focus when
  // the dialog opens; after a direct co_await that line would run only once it had closed.
  auto shown = ModalLayer::show(context, dialog, dialog->modalOptions(true));
  fields[at(S3Field::endpoint)]->edit()->setFocus(Qt::PopupFocusReason);
  const std::optional<QVariant> result = co_await std::move(shown);
  // Both the marker and the stored setup must be present. An accepted setup returns here, so keys
  // stored by a test stay for the add that follows.
  if (result && outcome->result) co_return std::move(outcome->result);
  // A cancelled setup leaves no keys behind.
  if (outcome->tested && caller) BackupService::of(caller).forgetS3Credentials(id);
  co_return std::nullopt;
}

}  // namespace ostrel
