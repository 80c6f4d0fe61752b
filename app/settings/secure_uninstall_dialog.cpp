/*
 * Asks for confirmation, runs the secure erase and ends the program. showSecureUninstallDialog
 * builds the warning and waits for the answer; confirmAndEraseAllData goes on only when that is
 * true, then calls SecureUninstall::perform, lists any leftovers and calls finish. The user
 * interface may disappear during each wait, so the widget is held through a QPointer and tested
 * before it is used again.
 */
#include "app/settings/secure_uninstall_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kAmberFill = style::alpha(style::kWarning, 0x1F);
constexpr QRgb kAmberBorder = style::alpha(style::kWarning, 0x80);

// Plain text is set because a QLabel otherwise guesses whether its text is markup. A weight of 400
// leaves the style's own font untouched; another value, such as 600 for the headings, replaces
// only the weight.
QLabel* body(const QString& text, const QWidget* context, int weight = 400) {
  QLabel* label = OstrelDialogStyle::bodyLabel(text, context);
  label->setTextFormat(Qt::PlainText);
  if (weight != 400) {
    QFont font = label->font();
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
  }
  return label;
}

}  // namespace

QCoro::Task<bool> showSecureUninstallDialog(QWidget* context) {
  // Without an overlay host the question cannot be shown, and an unasked question counts as "No".
  if (OverlayHost::of(context) == nullptr) co_return false;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* content = new QWidget();
  content->setObjectName("secureUninstallContent");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(body(texts.eraseEveryVaultDeleted(), context));

  auto* advice = new QWidget();
  advice->setObjectName("secureUninstallAdvice");
  advice->setAttribute(Qt::WA_StyledBackground);
  // The rule is bound to the object name, so the name set above must match it. Without the
  // selector the border and background would also apply to the labels inside.
  advice->setStyleSheet(QStringLiteral("#secureUninstallAdvice { background: %1; border: 1px solid %2;"
                                       " border-radius: 10px; }")
                            .arg(style::qss(kAmberFill), style::qss(kAmberBorder)));
  auto* adviceLayout = new QVBoxLayout(advice);
  adviceLayout->setContentsMargins(12, 10, 12, 10);
  adviceLayout->setSpacing(4);
  adviceLayout->addWidget(body(texts.eraseBeforeYouContinue(), context, 600));
  adviceLayout->addWidget(body(texts.eraseBackUpAdvice(), context));
  layout->addWidget(advice);

  layout->addWidget(body(texts.eraseBackupsKept(), context));
  auto* alsoRemoved = new QWidget();
  auto* alsoLayout = new QVBoxLayout(alsoRemoved);
  alsoLayout->setContentsMargins(0, 0, 0, 0);
  alsoLayout->setSpacing(2);
  alsoLayout->addWidget(body(texts.eraseAlsoRemoved(), context, 600));
  for (const QString& item : {texts.eraseAppLock(), texts.eraseRememberedPasswords(), texts.eraseSyncIdentity(),
                              texts.eraseBrowserPairings()})
    alsoLayout->addWidget(body(QStringLiteral("•  ") + item, context));
  layout->addWidget(alsoRemoved);
  layout->addWidget(body(texts.eraseCannotBeUndone(), context));

  auto* no = styledButton(texts.no(), ostrelSoftFilledButtonStyle(), "ostrelDialogCancel");
  auto* erase = styledButton(texts.eraseAndUninstall(), ostrelDestructiveButtonStyle(), "ostrelDialogConfirm");
  OstrelAlertDialog::Params params;
  params.titleText = texts.eraseAllDataTitle();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(erase, no)};
  params.minWidth = 460;
  params.maxWidth = 520;
  auto* dialog = new OstrelAlertDialog(params);
  dialog->setObjectName("secureUninstallDialog");
  // The dialog is the connection's context, so the handler goes away with it. The value given to
  // close becomes the result awaited below.
  QObject::connect(no, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(false); });
  QObject::connect(erase, &QPushButton::clicked, dialog, [dialog] { ModalLayer::of(dialog)->close(true); });
  const auto result = co_await ModalLayer::show(context, dialog, dialog->modalOptions());
  // A dialog closed without a bool result counts as false, so only the erase button can start the
  // erase.
  co_return resultAs<bool>(result).value_or(false);
}

QCoro::Task<> confirmAndEraseAllData(QWidget* context, SecureUninstall::Options options) {
  QPointer<QWidget> guard(context);
  QCoro::Task<bool> asking = showSecureUninstallDialog(context);
  // The widget may have been destroyed while the question was open; then nothing is erased, even
  // after a yes.
  if (!co_await std::move(asking) || !guard) co_return;
  AppServices& services = AppServices::of(guard);
  // The options are copied, not moved, because finish reads them again after the erase.
  QCoro::Task<SecureEraseReport> erasing = SecureUninstall::perform(services, options);
  const SecureEraseReport report = co_await std::move(erasing);
  // If the widget is gone by now, the list of leftovers is skipped, but the program still ends
  // below with code 1.
  if (!report.complete() && guard) {
    const AppLocalizations& texts = appTextsOrEnglish(guard);
    QCoro::Task<> telling = showAlertDlg(
        guard, texts.eraseIncompleteMessage() + QStringLiteral("\n\n") + shownLeftovers(report, texts).join(u'\n'),
        texts.eraseIncompleteTitle());
    co_await std::move(telling);
  }
  SecureUninstall::finish(services, report, options);
}

}  // namespace ostrel
