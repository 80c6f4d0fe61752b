/*
 * Builds the form for one signaling server in a modal dialog and runs it as a coroutine. The
 * widgets are filled from the existing entry, if there is one, and then shown through ModalLayer
 * while the coroutine waits for the dialog to close. The submit handler, shared by the Save button
 * and the Return key, checks the address and leaves the result in a shared slot before it closes
 * the dialog. After the wait the coroutine reads that slot and calls onSave if it is filled.
 * Closing by other means leaves the slot empty, so nothing is handed on.
 */
#include "app/p2p_sync/p2p_add_server_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_switch.h"
#include "app/ui/widgets/ostrel_text_field.h"

namespace ostrel {
namespace {

constexpr QLatin1StringView kRequiredScheme("wss://");

// A title (14 px, medium), a muted subtitle and the switch, without margins.
QWidget* switchRow(const QString& title, const QString& subtitle, OstrelSwitch* toggle, const char* name) {
  // The row and its labels start without a parent. Adding them to the layouts gives them one, so
  // the finished row, switch included, is owned by whatever it is added to.
  auto* row = new QWidget();
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title);
  titleLabel->setWordWrap(true);
  style::applyText(titleLabel, style::font(14, 500), QColor::fromRgba(style::kText));
  auto* subtitleLabel = new QLabel(subtitle);
  subtitleLabel->setWordWrap(true);
  style::applyText(subtitleLabel, style::font(14), QColor::fromRgba(style::kHintInk));
  texts->addWidget(titleLabel);
  texts->addWidget(subtitleLabel);
  // The stretch of 1 gives the spare width to the texts and keeps the switch at the right edge.
  layout->addLayout(texts, 1);
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

QCoro::Task<> showP2PAddServerDialog(QWidget* context, SaveSignalingServer onSave,
                                     std::optional<SignalingServer> existingServer) {
  // Without an overlay host there is nowhere to show the dialog, so the task completes at once and
  // onSave is not called.
  if (OverlayHost::of(context) == nullptr) co_return;
  const AppLocalizations& texts = appTextsOrEnglish(context);

  auto* content = new QWidget();
  content->setMinimumWidth(400);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* link = new QLabel();
  link->setPixmap(materialGlyphPixmap(QStringLiteral("link"), QColor::fromRgba(style::kAccent), 22));
  link->setFixedSize(40, 40);
  link->setAlignment(Qt::AlignCenter);
  auto* url =
      new OstrelTextField({.labelText = texts.serverUrlLabel(), .hintText = texts.serverUrlHint(), .prefixIcon = link});
  url->setObjectName(QStringLiteral("serverUrlField"));
  url->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  // setText does not emit textEdited, so filling in the old address does not run the handler that
  // clears the error.
  if (existingServer) url->edit()->setText(QString::fromStdString(existingServer->url));
  column->addWidget(url);
  auto* error = new QLabel();
  error->setObjectName(QStringLiteral("serverUrlError"));
  error->setWordWrap(true);
  error->setContentsMargins(14, 4, 0, 0);
  style::applyText(error, style::font(12), QColor::fromRgba(style::kErrorRed));
  // A hidden widget takes no room in the layout, so the form grows by the error's height when one
  // appears.
  error->hide();
  column->addWidget(error);
  column->addSpacing(16);

  auto* connectAtStart = new OstrelSwitch();
  connectAtStart->setObjectName(QStringLiteral("serverConnectAtStartSwitch"));
  // When adding, existingServer is empty and the condition yields false, so both switches start
  // off.
  connectAtStart->setChecked(existingServer && existingServer->connectAtStart);
  column->addWidget(switchRow(texts.serverConnectAtStart(), texts.serverConnectAtStartExplanation(), connectAtStart,
                              "serverConnectAtStart"));
  column->addSpacing(12);
  auto* untrusted = new OstrelSwitch();
  untrusted->setObjectName(QStringLiteral("serverAllowUntrustedSwitch"));
  untrusted->setChecked(existingServer && existingServer->allowUntrustedCertificate);
  column->addWidget(switchRow(texts.serverAllowUntrustedCertificate(), texts.serverAllowUntrustedCertificateSubtitle(),
                              untrusted, "serverAllowUntrusted"));

  auto* close = styledButton(texts.close(), ostrelSoftFilledButtonStyle(), QStringLiteral("ostrelDialogCancel"));
  auto* save = styledButton(texts.serverSave(), ostrelPrimaryButtonStyle(), QStringLiteral("ostrelDialogConfirm"));
  OstrelAlertDialog::Params params;
  params.titleText = existingServer ? texts.editServer() : texts.addServer();
  params.content = content;
  params.actions = {OstrelDialogStyle::actionRow(save, close)};
  // Not in a scroll area: it would keep its first height and clip the
  // wrapped subtitles once the error shows. The form is short enough.
  auto* dialog = new OstrelAlertDialog(std::move(params));
  dialog->setObjectName(QStringLiteral("p2pAddServerDialog"));

  // An empty text hides the label, so setError({}) is the way to clear the error.
  auto setError = [error](const QString& text) {
    error->setText(text);
    error->setVisible(!text.isEmpty());
  };
  // The first edit after a refused Save removes the message; the address is not checked again
  // until the next submit.
  QObject::connect(url->edit(), &QLineEdit::textEdited, error, [setError] { setError({}); });
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] {
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(std::nullopt);
  });
  // What Save produced; handed on only once the dialog is gone.
  auto produced = std::make_shared<std::optional<SignalingServer>>();
  // The lambda copies the widget pointers and shares ownership of the slot, so it stays valid
  // while the coroutine is suspended. Each refusal returns before the slot is written and leaves
  // the dialog open for correction.
  auto submit = [dialog, url, connectAtStart, untrusted, setError, produced] {
    if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
    const AppLocalizations& t = appTextsOrEnglish(dialog);
    const QString address = url->edit()->text().trimmed();
    if (address.isEmpty()) {
      setError(t.serverUrlEmpty());
      return;
    }
    // Exactly, case included: "WSS://" and "ws://" are refused.
    if (!address.startsWith(kRequiredScheme, Qt::CaseSensitive)) {
      setError(t.serverUrlInvalid());
      return;
    }
    SignalingServer server;
    server.url = address.toStdString();
    server.connectAtStart = connectAtStart->isChecked();
    server.allowUntrustedCertificate = untrusted->isChecked();
    *produced = std::move(server);
    // The slot is filled before closing, because the close resumes the coroutine that reads it.
    // The value true is not looked at there.
    if (ModalLayer* layer = ModalLayer::of(dialog)) layer->close(true);
  };
  QObject::connect(save, &QPushButton::clicked, dialog, submit);
  QObject::connect(url->edit(), &QLineEdit::returnPressed, dialog, submit);

  // The task is kept rather than awaited at once, because the field must get the focus while the
  // dialog is open; code after co_await runs when it has closed.
  auto shown = ModalLayer::show(context, dialog, dialog->modalOptions());
  url->edit()->setFocus(Qt::PopupFocusReason);
  co_await std::move(shown);
  // onSave and existingServer are by-value parameters and live in the coroutine frame, so they are
  // still valid after the wait.
  if (*produced && onSave) onSave(**produced, existingServer);
}

}  // namespace ostrel
