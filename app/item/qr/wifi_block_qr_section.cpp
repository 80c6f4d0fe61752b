/*
 * Builds the card that shows a Wi-Fi block's join code as a QR image, with a copy button and a
 * list of expandable help rows. forBlock derives the payload and creates the card only if there is
 * one; the image and the copy button then use that same string. The widgets are laid out without
 * their wording, which a callback fills in once the card is polished. Each help row keeps its open
 * state in its checkable header button, so clicks and calls to setExpanded follow one path.
 */
#include "app/item/qr/wifi_block_qr_section.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/qr/qr_code_widget.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "app/utils/clipboard.h"
#include "core/vault/blocks/wifi_mecard.h"

namespace ostrel {

namespace {

constexpr int kQrSide = 220;
constexpr QRgb kPlainInk = style::kText;

// Plain text format keeps Qt from reading markup into a label's text. The label has no parent
// until a layout takes it.
QLabel* cardLabel(const QFont& font, const QColor& color, const QString& name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  style::applyText(label, font, color);
  return label;
}

// Holds pointers to the getters rather than strings, so the table can be constexpr and the wording
// is fetched from whichever localization is passed in later.
struct HelpTexts {
  QString (AppLocalizations::*title)() const;
  QString (AppLocalizations::*text)() const;
};

// The order here is the order of the rows on the card. The constructor goes by the table's size,
// so another entry gets its own tile.
constexpr HelpTexts kHelp[] = {
    {&AppLocalizations::wifiHelpMacTitle, &AppLocalizations::wifiHelpMacText},
    {&AppLocalizations::wifiHelpIosTitle, &AppLocalizations::wifiHelpIosText},
    {&AppLocalizations::wifiHelpAndroidTitle, &AppLocalizations::wifiHelpAndroidText},
    {&AppLocalizations::wifiHelpWindowsTitle, &AppLocalizations::wifiHelpWindowsText},
    {&AppLocalizations::wifiHelpLinuxTitle, &AppLocalizations::wifiHelpLinuxText},
    {&AppLocalizations::wifiHelpTvTitle, &AppLocalizations::wifiHelpTvText},
    {&AppLocalizations::wifiHelpConsoleTitle, &AppLocalizations::wifiHelpConsoleText},
};

}  // namespace

WifiHelpTile::WifiHelpTile(QWidget* parent) : QWidget(parent), header_(new QToolButton), body_(new QLabel) {
  setObjectName(QStringLiteral("wifiHelpTile"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_->setObjectName(QStringLiteral("wifiHelpTileHeader"));
  header_->setCheckable(true);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header_->setMinimumHeight(40);
  header_->setCursor(Qt::PointingHandCursor);
  header_->setLayoutDirection(Qt::RightToLeft);  // the chevron at the end
  header_->setFont(style::font(14, 500));
  header_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; text-align: left; "
                                        "color: %1; padding: 0 4px; }"
                                        "QToolButton:hover { background: %2; border-radius: 6px; }")
                             .arg(style::qss(header_, kPlainInk), style::qss(style::Palette::of(header_).hover)));
  body_->setObjectName(QStringLiteral("wifiHelpTileBody"));
  body_->setTextFormat(Qt::PlainText);
  body_->setWordWrap(true);
  body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body_->setContentsMargins(4, 0, 4, 10);
  style::applyText(body_, style::font(12), style::withOpacity(kPlainInk, 0.8));
  column->addWidget(header_);
  column->addWidget(body_);
  // toggled fires for clicks and for setChecked alike, so the icon and the body follow the button
  // however it changes.
  connect(header_, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
  // A new button is already unchecked and toggled will not fire, so this call is what sets the
  // first icon and hides the body.
  setExpanded(false);
}

void WifiHelpTile::setTexts(const QString& title, const QString& text) {
  header_->setText(title);
  body_->setText(text);
}

bool WifiHelpTile::isExpanded() const { return header_->isChecked(); }

// When the state differs, setChecked emits toggled and this method runs again from inside the
// call; the states then match, so it goes no deeper. After a click the button has already changed,
// and only the icon and the body are updated.
void WifiHelpTile::setExpanded(bool expanded) {
  if (header_->isChecked() != expanded) header_->setChecked(expanded);
  header_->setIcon(materialGlyphIcon(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                     style::withOpacity(kPlainInk, 0.6), 20));
  body_->setVisible(expanded);
}

WifiBlockQrSection::WifiBlockQrSection(const QString& payload, QWidget* parent)
    : QWidget(parent), payload_(payload), copy_(new QPushButton) {
  setObjectName(QStringLiteral("wifiBlockQrSection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 0, 16, 8);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("wifiQrCard"));
  // The name in the selector limits the border to the card. QLabel is a QFrame too, so a plain
  // QFrame rule would also frame the labels inside.
  card->setStyleSheet(
      QStringLiteral("QFrame#wifiQrCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
          .arg(style::qss(style::withOpacity(style::kAccent, 0.04)), style::qss(QColor::fromRgba(style::kHairline))));
  outer->addWidget(card);
  // Takes up the spare height below, so the card stays at the top at its own size.
  outer->addStretch(1);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* title = cardLabel(style::font(15, 600), QColor::fromRgba(style::kTitleInk), "wifiQrTitle");
  auto* helpList = new QVBoxLayout;
  helpList->setSpacing(0);
  auto* notice = cardLabel(style::font(12), style::withOpacity(kPlainInk, 0.75), "wifiQrNotice");
  auto* qr = new QrCodeWidget(payload_, kQrSide);
  qr->setObjectName(QStringLiteral("wifiQrCode"));
  qr->setFixedSize(kQrSide, kQrSide);
  copy_->setObjectName(QStringLiteral("wifiQrCopy"));
  copy_->setFlat(true);
  copy_->setCursor(Qt::PointingHandCursor);
  copy_->setIcon(materialGlyphIcon(QStringLiteral("content_copy"), QColor::fromRgba(style::kAccent), 18));
  copy_->setStyleSheet(
      QStringLiteral("QPushButton { border: none; color: %1; font-weight: 600; padding: 6px 10px; }"
                     "QPushButton:hover { background: %2; border-radius: 6px; }")
          .arg(style::qss(QColor::fromRgba(style::kAccent)), style::qss(QColor::fromRgba(style::kAccentTint))));
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(style::qss(style::kHairline)));
  auto* howTo = cardLabel(style::font(14, 600), QColor::fromRgba(style::kTitleInk), "wifiQrHowToScan");

  column->addWidget(title);
  column->addWidget(notice);
  column->addWidget(qr, 0, Qt::AlignHCenter);
  column->addWidget(copy_, 0, Qt::AlignHCenter);
  column->addWidget(divider);
  column->addWidget(howTo);
  // Kept in table order so that the text callback can match each tile to its kHelp entry by index.
  QList<WifiHelpTile*> tiles;
  for (std::size_t i = 0; i < std::size(kHelp); ++i) {
    auto* tile = new WifiHelpTile;
    tiles << tile;
    helpList->addWidget(tile);
  }
  // The tiles were added while helpList stood alone; attaching it to the column makes them
  // children of the card.
  column->addLayout(helpList);

  // The lambda copies the list of tiles and the label pointers, because the constructor's locals
  // are gone if it runs later. The widgets it points to are children of this section.
  applyTextsWhenPolished(this, [this, title, notice, howTo, tiles](const AppLocalizations& texts) {
    title->setText(texts.wifiQrTitle());
    notice->setText(texts.wifiQrNotice());
    copy_->setText(texts.wifiQrCopyText());
    howTo->setText(texts.wifiQrHowToScan());
    // Each getter is called through its member pointer on the given texts: index 0 fills the first
    // tile with the Mac title and text.
    for (qsizetype i = 0; i < tiles.size(); ++i)
      tiles[i]->setTexts((texts.*kHelp[i].title)(), (texts.*kHelp[i].text)());
  });

  // Copies the string the QR code was drawn from, marked as secret and passed along with the
  // clipboard's auto-clear service.
  connect(copy_, &QPushButton::clicked, this, [this] {
    // The payload holds the network's password.
    copyToClipboard(AppServices::of(this).clipboardAutoClear(), payload_, ClipboardContent::secret);
    showInfoSnackBar(this, appTextsOrEnglish(this).wifiQrCopied());
  });
}

// The payload is built before any widget, so a block that yields none costs no layout work and the
// caller must handle null. The text is converted from UTF-8.
WifiBlockQrSection* WifiBlockQrSection::forBlock(const FieldsBlockWrapper& block, QWidget* parent) {
  const WifiQrBuildResult built = buildWifiQrPayloadFromBlock(block);
  if (!built.payload) return nullptr;
  return new WifiBlockQrSection(QString::fromStdString(*built.payload), parent);
}

}  // namespace ostrel

#include "moc_wifi_block_qr_section.cpp"
