/*
 * Offers a crypto block's receive address as a QR code, with an amount and a label the user may
 * add. The network and address are read from slots 0 and 1 of the held block on each call, payload
 * joins them with the two fields, and rebuild sets the button and the hint from the result.
 * rebuild therefore has to follow every change of block, field or language texts. What is typed
 * here is not written to the block, and the destructor clears it.
 */
#include "app/item/crypto_block_qr_section.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/qr/qr_payload_sheet.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_text_field.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/utils/qr_code.h"
#include "core/vault/blocks/block_field_labels.h"
#include "core/vault/blocks/blockchain_block_helper.h"
#include "core/vault/blocks/crypto_receive_uri.h"

namespace ostrel {

namespace {
constexpr int kSubtitleShortenAbove = 24;
constexpr int kSubtitleAddressPrefix = 12;

// A missing slot and a blank one both come out empty: the text is trimmed, so an address of spaces
// counts as no address.
QString slotValue(const FieldsBlockWrapper& block, std::size_t index) {
  const auto found = resolveBlockchainSlots(blockFieldList(block));
  if (found.size() <= index) return {};
  return QString::fromStdString(fieldValueText(found[index])).trimmed();
}

QLabel* wrappedLabel(const QFont& font, const QColor& color, const QString& name) {
  auto* label = new QLabel();
  // Without this QLabel guesses the format and could render a text that looks like markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setObjectName(name);
  style::applyText(label, font, color);
  return label;
}
}  // namespace

CryptoBlockQrSection::CryptoBlockQrSection(FieldsBlockWrapper block, QWidget* parent)
    : QWidget(parent), block_(std::move(block)) {
  setObjectName(QStringLiteral("cryptoBlockQrSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(10);

  auto* title = wrappedLabel(style::font(15, 600), QColor::fromRgba(style::kTitleInk), "cryptoQrTitle");
  auto* note = wrappedLabel(style::font(12), QColor::fromRgba(style::kHintInk), "cryptoQrNote");
  amount_ = new OstrelTextField(OstrelInputDecoration{});
  amount_->setObjectName(QStringLiteral("cryptoQrAmount"));
  amount_->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  label_ = new OstrelTextField(OstrelInputDecoration{});
  label_->setObjectName(QStringLiteral("cryptoQrLabel"));
  showQr_ = styledButton(QString(), ostrelSoftFilledButtonStyle(), "cryptoQrShow");
  showQr_->setIcon(materialGlyphIcon(QStringLiteral("qr_code"), QColor::fromRgba(style::kAccent), 18));
  missingAddress_ = wrappedLabel(style::font(12), QColor::fromRgba(style::kErrorRed), "cryptoQrMissingAddress");

  column->addWidget(title);
  column->addWidget(note);
  column->addWidget(amount_);
  column->addWidget(label_);
  column->addWidget(showQr_, 0, Qt::AlignLeft);
  column->addWidget(missingAddress_);

  // Sets every text except the amount's label, which depends on the network and is left to
  // rebuild. The widgets must all exist by now, as the callback and rebuild use them.
  applyTextsWhenPolished(this, [this, title, note](const AppLocalizations& texts) {
    title->setText(texts.cryptoReceiveAsQr());
    note->setText(texts.cryptoReceiveNote());
    label_->setLabelAndHint(texts.cryptoLabelMemo(), QString());
    showQr_->setText(texts.cryptoShowQr());
    missingAddress_->setText(texts.cryptoAddAddressHint());
    rebuild();
  });
  connect(amount_->edit(), &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(label_->edit(), &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(showQr_, &QPushButton::clicked, this, [this] { showQr(); });
  // Sets the button and the hint for the first block without waiting for the texts callback.
  rebuild();
}

CryptoBlockQrSection::~CryptoBlockQrSection() {
  // The block may be gone already: clearing must not rebuild.
  const QSignalBlocker amountBlocker(amount_->edit());
  const QSignalBlocker labelBlocker(label_->edit());
  amount_->edit()->clear();
  label_->edit()->clear();
}

// The amount and label already typed stay and are combined with the new block's address.
void CryptoBlockQrSection::setBlock(FieldsBlockWrapper block) {
  block_ = std::move(block);
  rebuild();
}

QString CryptoBlockQrSection::networkValue() const { return slotValue(block_, 0); }
QString CryptoBlockQrSection::addressValue() const { return slotValue(block_, 1); }

// Built afresh on each call, so it cannot lag behind the fields. rebuild takes an empty result to
// mean there is nothing to show.
QString CryptoBlockQrSection::payload() const {
  return QString::fromStdString(buildCryptoQrPayload(addressValue().toStdString(), amount_->text().toStdString(),
                                                     label_->text().toStdString(), networkValue().toStdString()));
}

QString CryptoBlockQrSection::qrSubtitle() const {
  const QString network = networkValue();
  const QString address = addressValue();
  if (network.isEmpty()) return address;
  // An address of up to 24 characters is shown whole; one of 42 becomes its first 12 and an
  // ellipsis. Without a network the address has the line to itself and is not shortened.
  const QString shown =
      address.size() > kSubtitleShortenAbove ? address.left(kSubtitleAddressPrefix) + QStringLiteral("…") : address;
  return network + QStringLiteral(" · ") + shown;
}

void CryptoBlockQrSection::rebuild() {
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Compared in lower case, so "Ethereum" matches too. Any other network, or none, gets the
  // Bitcoin and Litecoin label.
  const bool eth = networkValue().toLower() == QStringLiteral("ethereum");
  amount_->setLabelAndHint(eth ? texts.cryptoAmountEth() : texts.cryptoAmountBtcLtc(), texts.cryptoAmountHint());
  const bool hasAddress = !addressValue().isEmpty();
  // The button needs both an address and a payload, while the hint below concerns the address
  // alone.
  showQr_->setEnabled(hasAddress && !payload().isEmpty());
  missingAddress_->setVisible(!hasAddress);
}

void CryptoBlockQrSection::showQr() {
  const QString text = payload();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // Checked on the press and not in rebuild: the button stays enabled for a long text, and the
  // user is told why no code appears.
  if (static_cast<std::size_t>(text.size()) > kQrMaxPayloadLength) {
    showErrorSnackBar(this, texts.qrTextTooLong());
    return;
  }
  showQrPayloadSheet(this, text, texts.cryptoPaymentQrTitle(), QrPayloadSheetOptions{qrSubtitle(), false});
}

}  // namespace ostrel

#include "moc_crypto_block_qr_section.cpp"
