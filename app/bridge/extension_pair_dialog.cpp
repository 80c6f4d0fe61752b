/*
 * Shows a pairing request to the user and returns the choice as a bool. showExtensionPairDialog
 * builds the dialog, hands it to a ModalLayer and waits, while paramsFor and content lay out the
 * browser, label, shortened id and confirmation code. A click on either button goes through
 * decide, which closes the layer with the answer, and that ends the wait. A dialog that cannot be
 * shown, or that closes without an answer, counts as a refusal.
 */
#include "app/bridge/extension_pair_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/navigation/pending_result.h"
#include "app/ui/widgets/line_height_label.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  // Every value here comes from the extension.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The size is given in pixels, so the point size is left unset with -1. The style hint lets Qt
// fall back to another fixed-width font when no family called monospace is installed.
QFont monospace(int pixelSize, int weight = 400) {
  QFont font(QStringLiteral("monospace"), -1, weight);
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixelSize);
  return font;
}

QWidget* titleRow(const AppLocalizations& texts, QWidget* context) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(OstrelDialogStyle::titleIcon(QStringLiteral("extension")));
  layout->addWidget(OstrelDialogStyle::titleLabel(texts.bridgePairTitle(), context), 1);
  return row;
}

// One line of the details box: the muted label in a fixed column, then the
// value, which the extension chose: at most two lines of the box's width,
// broken inside a word too long for one and cut after that.
void addRow(QGridLayout* grid, int row, const QString& label, const QString& value, bool mono,
            const QString& objectName) {
  auto* name = plainLabel(label + u':');
  style::applyText(name, style::font(13, 500), QColor::fromRgba(style::kHintInk));
  // The same width in each row makes the values start at one line; a longer translated label wraps
  // inside the 96 pixels.
  name->setFixedWidth(96);
  auto* shown = new LineHeightLabel(value, 18);
  shown->setMaxLines(2);
  shown->setObjectName(objectName);
  style::applyText(shown, mono ? monospace(13) : style::font(13, 500), QColor::fromRgba(style::kBodyInk));
  grid->addWidget(name, row, 0, Qt::AlignTop);
  grid->addWidget(shown, row, 1);
  grid->setColumnStretch(1, 1);
}

QWidget* content(const ExtensionPairRequest& request, const AppLocalizations& texts, QWidget* context) {
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  layout->addWidget(OstrelDialogStyle::bodyLabel(texts.bridgePairIntro(), context));

  auto* box = new QFrame();
  box->setObjectName("bridgePairDetails");
  // The id selector keeps the background and border on the box itself; without a selector Qt would
  // apply them to the labels inside as well. It has to match the object name set just above.
  box->setStyleSheet(QStringLiteral("#bridgePairDetails { background: %1; border: 1px solid %2; border-radius: 12px; }")
                         .arg(style::qss(QColor::fromRgba(style::kSecondaryPageBackground)),
                              style::qss(QColor::fromRgba(style::kHairline))));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(14, 12, 14, 12);
  boxLayout->setSpacing(8);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  addRow(grid, 0, texts.bridgeBrowser(), prettyBrowser(QString::fromStdString(request.browser)), false,
         "bridgePairBrowser");
  addRow(grid, 1, texts.bridgeLabel(), QString::fromStdString(request.label), false, "bridgePairLabel");
  addRow(grid, 2, texts.bridgeExtensionId(), shortExtensionId(QString::fromStdString(request.extensionId)), true,
         "bridgePairExtensionId");
  boxLayout->addLayout(grid);
  auto* confirm = plainLabel(texts.bridgeConfirmCode());
  style::applyText(confirm, style::font(12), QColor::fromRgba(style::kHintInk));
  boxLayout->addWidget(confirm);
  auto* code = plainLabel(QString::fromStdString(request.sasFingerprint));
  code->setObjectName("bridgePairCode");
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The six pairs stay on one line, as the extension shows them.
  code->setWordWrap(false);
  style::applyText(code, monospace(22, 600), QColor::fromRgba(style::kBodyInk));
  boxLayout->addWidget(code);
  layout->addWidget(box);

  layout->addWidget(OstrelDialogStyle::bodyLabel(texts.bridgePairWarning(), context));
  return body;
}

OstrelAlertDialog::Params paramsFor(const ExtensionPairRequest& request, QWidget* context, QPushButton* decline,
                                    QPushButton* pair) {
  const AppLocalizations& texts = appTextsOrEnglish(context);
  OstrelAlertDialog::Params params;
  params.title = titleRow(texts, context);
  params.content = content(request, texts, context);
  params.actions = {OstrelDialogStyle::actionRow(pair, decline)};
  params.minWidth = 420;
  params.maxWidth = 480;
  return params;
}

}  // namespace

// The match is exact and case-sensitive. A name that is not listed, or is spelled with other
// capitals, is returned unchanged, so the row still shows what the extension sent.
QString prettyBrowser(const QString& browser) {
  if (browser == QLatin1String("chrome")) return QStringLiteral("Google Chrome");
  if (browser == QLatin1String("firefox")) return QStringLiteral("Mozilla Firefox");
  if (browser == QLatin1String("edge")) return QStringLiteral("Microsoft Edge");
  if (browser == QLatin1String("safari")) return QStringLiteral("Safari");
  if (browser == QLatin1String("brave")) return QStringLiteral("Brave");
  return browser;
}

// Keeps the first 8 and last 4 characters around an ellipsis. An id of 12 characters or fewer
// stays whole; the 32 characters abcdefghijklmnopqrstuvwxyzabcdef become abcdefgh…cdef, 13 in all.
// The result is for display only, as the request keeps the full id.
QString shortExtensionId(const QString& extensionId) {
  if (extensionId.size() <= 12) return extensionId;
  return extensionId.left(8) + QChar(0x2026) + extensionId.right(4);
}

// The buttons are created as arguments to the base class, before this class's own members exist.
// The body therefore finds them again by object name, and the names here and in the findChild
// calls must stay equal, or the connects below get a null button.
ExtensionPairDialog::ExtensionPairDialog(const ExtensionPairRequest& request, QWidget* context)
    : OstrelAlertDialog(paramsFor(
          request, context,
          styledButton(appTextsOrEnglish(context).bridgeDecline(), ostrelSoftFilledButtonStyle(), "bridgePairDecline"),
          styledButton(appTextsOrEnglish(context).bridgePair(), ostrelPrimaryButtonStyle(), "bridgePairAccept"))) {
  setObjectName("extensionPairDialog");
  decline_ = findChild<QPushButton*>("bridgePairDecline");
  pair_ = findChild<QPushButton*>("bridgePairAccept");
  connect(decline_, &QPushButton::clicked, this, [this] { decide(false); });
  connect(pair_, &QPushButton::clicked, this, [this] { decide(true); });
}

void ExtensionPairDialog::decide(bool accepted) {
  // The first decision wins: a second click that arrives while the dialog is closing can neither
  // change the answer nor close the layer twice.
  if (deciding_) return;
  deciding_ = true;
  decline_->setEnabled(false);
  pair_->setEnabled(false);
  if (accepted) {
    // A small busy bar in place of the text while the dialog closes.
    pair_->setText(QString());
    auto* busy = new QProgressBar(pair_);
    // An equal minimum and maximum of 0 puts the bar in Qt's busy mode, which shows movement
    // instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(20, 4);
    // Centres the 20 by 4 bar by hand, since the button has no layout for it: in a button of 120
    // by 40 it lands at x 50, y 18.
    busy->move((pair_->width() - 20) / 2, (pair_->height() - 4) / 2);
    busy->show();
  }
  if (ModalLayer* layer = ModalLayer::of(this)) layer->close(accepted);
}

QCoro::Task<bool> showExtensionPairDialog(QWidget* root, ExtensionPairRequest request) {
  // Without a root widget or an overlay host there is nowhere to show the dialog, so the request
  // is refused without asking.
  if (root == nullptr || OverlayHost::of(root) == nullptr) co_return false;
  auto* dialog = new ExtensionPairDialog(request, root);
  ModalLayer::Options options = dialog->modalOptions(false);
  // Escape must not settle a pairing request by accident; the user answers with one of the
  // buttons.
  options.escapeDismisses = false;
  const std::optional<QVariant> result = co_await ModalLayer::show(root, dialog, options);
  // An empty result means that the layer went away without a decision, and it is read as declined.
  co_return resultAs<bool>(result).value_or(false);
}

}  // namespace ostrel

#include "moc_extension_pair_dialog.cpp"
