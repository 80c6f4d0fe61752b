/*
 * Draws a one-page recovery card and delivers it as an image, a PNG, a PDF or a print. The upper
 * part holds the instructions; below it come a band with the password and its QR code, a dashed
 * fold line and a flap turned upside down. Each output starts from the same rendered image, so
 * they all show the same card. Text is laid out once to measure it and again to paint it, and a
 * column too tall for its place is scaled down instead of cut.
 */
#include "app/backups/backup_recovery_card.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/dialogs/save_bytes_as.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/errors.h"
#include "core/utils/qr_code.h"

namespace ostrel {
namespace {

constexpr QRgb kPlainInk = style::kText;
constexpr QRgb kHeadingInk = style::kTitleInk;
constexpr QRgb kCardBand = style::kMainScreenBackground;
constexpr int kMarginLeft = 56, kMarginTop = 48, kMarginRight = 56, kMarginBottom = 40;
constexpr int kQrSide = 148;
// Inset on each side of the QR square: 148 - 2 * 10 leaves 128 units for the modules, with white
// around them.
constexpr int kQrQuiet = 10;

// Sizes are in pixels, not points, so text keeps its proportion to the card whatever resolution
// the paint device reports.
QFont cardFont(int size, int weight = 400, qreal letterSpacing = 0, bool mono = false) {
  QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
  font.setPixelSize(size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  font.setUnderline(false);
  return font;
}

// One block of wrapped text: its font, colour and line height.
struct TextBlock {
  QString text;
  QFont font;
  QRgb color = kPlainInk;
  qreal lineHeight = 1.2;
  // Added above the block even when it is the first of its column.
  int gapBefore = 0;
  Qt::Alignment align = Qt::AlignLeft;
};

// Lays the text out at the width; the lines and the height they take.
qreal layoutHeight(const TextBlock& block, qreal width, QTextLayout* layout) {
  layout->setText(block.text);
  layout->setFont(block.font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setAlignment(block.align);
  layout->setTextOption(option);
  const qreal step = block.font.pixelSize() * block.lineHeight;
  qreal y = 0;
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(width);
    // Centres the line within its step. If the font's own height exceeds the step, the offset is
    // negative and the line reaches a little above it.
    line.setPosition(QPointF(0, y + (step - line.height()) / 2));
    y += step;
  }
  layout->endLayout();
  return y;
}

// Must add up gaps and heights exactly as paintColumn does; the scale that makes a column fit is
// computed from this sum.
qreal columnHeight(const std::vector<TextBlock>& blocks, qreal width) {
  qreal height = 0;
  for (const TextBlock& block : blocks) {
    QTextLayout layout;
    height += block.gapBefore + layoutHeight(block, width, &layout);
  }
  return height;
}

// Paints from the painter's current origin, so callers translate and scale first.
void paintColumn(QPainter& painter, const std::vector<TextBlock>& blocks, qreal width) {
  qreal y = 0;
  for (const TextBlock& block : blocks) {
    y += block.gapBefore;
    QTextLayout layout;
    const qreal height = layoutHeight(block, width, &layout);
    painter.setPen(QColor::fromRgba(block.color));
    layout.draw(&painter, QPointF(0, y));
    y += height;
  }
}

// The column laid out at `width`, scaled down (never up) into the box, anchored as asked.
void paintFitted(QPainter& painter, const std::vector<TextBlock>& blocks, const QRectF& box, qreal width,
                 bool centreVertically) {
  const qreal natural = columnHeight(blocks, width);
  // The tightest limit wins and applies to both axes. A column 434 wide and 200 high in a box of
  // 217 by 150 gives 0.5 and 0.75, so it is drawn at 0.5 and takes 100 of the height; centred, it
  // starts 25 below the top. A column without height would divide by zero, hence the test.
  const qreal scale = std::min({1.0, box.width() / width, natural > 0 ? box.height() / natural : 1.0});
  painter.save();
  const qreal top = centreVertically ? box.top() + (box.height() - natural * scale) / 2 : box.top();
  // Moving before scaling keeps the offset in page units; the other way round it would shrink with
  // the text.
  painter.translate(box.left(), top);
  painter.scale(scale, scale);
  paintColumn(painter, blocks, width);
  painter.restore();
}

// Encodes the password's UTF-8 bytes as they are, with no prefix, so a scan yields just the
// password.
void paintQr(QPainter& painter, const QRectF& square, const QString& password) {
  painter.fillRect(square, Qt::white);
  const std::optional<QrMatrix> matrix = encodeQrText(password.toStdString(), QrErrorCorrection::high);
  if (!matrix) return;  // too long for any version at level H: an empty square
  // One pixel per module, scaled without smoothing: crisp modules that touch,
  // with no seams for a scanner to trip on.
  QImage modules(matrix->size, matrix->size, QImage::Format_RGB32);
  for (int y = 0; y < matrix->size; ++y)
    for (int x = 0; x < matrix->size; ++x)
      modules.setPixel(x, y, matrix->dark(x, y) ? style::kQrDark : style::kQrLight);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawImage(square.adjusted(kQrQuiet, kQrQuiet, -kQrQuiet, -kQrQuiet), modules);
  painter.restore();
}

void paintPasswordBand(QPainter& painter, const QRectF& band, const BackupRecoveryCardContent& content) {
  painter.fillRect(band, QColor::fromRgba(kCardBand));
  const QRectF inner = band.adjusted(20, 16, -20, -16);
  // The QR block on the right: white box with an 8 margin, then the caption.
  const qreal qrBlockWidth = kQrSide + 16;
  TextBlock caption{content.qrCaption, cardFont(12), kPlainInk, 1.25, 0, Qt::AlignHCenter};
  QTextLayout captionLayout;
  const qreal captionHeight = layoutHeight(caption, qrBlockWidth, &captionLayout);
  const qreal qrBlockHeight = qrBlockWidth + 6 + captionHeight;
  const QPointF qrTopLeft(inner.right() - qrBlockWidth,
                          inner.top() + std::max(0.0, (inner.height() - qrBlockHeight) / 2));
  painter.fillRect(QRectF(qrTopLeft, QSizeF(qrBlockWidth, qrBlockWidth)), Qt::white);
  paintQr(painter, QRectF(qrTopLeft + QPointF(8, 8), QSizeF(kQrSide, kQrSide)), content.password);
  painter.setPen(QColor::fromRgba(kPlainInk));
  captionLayout.draw(&painter, qrTopLeft + QPointF(0, qrBlockWidth + 6));

  // The text column on the left.
  const QRectF left(inner.left(), inner.top(), inner.width() - qrBlockWidth - 16, inner.height());
  TextBlock label{content.passwordLabel, cardFont(14, 700, 1.2), kHeadingInk, 1.2};
  TextBlock hint{content.passwordHint, cardFont(14), kPlainInk, 1.3};
  QTextLayout labelLayout, hintLayout;
  // Label and hint are measured before anything is placed, because the password gets the height
  // they leave over.
  const qreal labelHeight = layoutHeight(label, left.width(), &labelLayout);
  const qreal hintHeight = layoutHeight(hint, left.width(), &hintLayout);
  painter.setPen(QColor::fromRgba(kHeadingInk));
  labelLayout.draw(&painter, left.topLeft());
  painter.setPen(QColor::fromRgba(kPlainInk));
  // Anchored to the bottom, so a hint that wraps to more lines grows upwards and the password box
  // shrinks by the same amount.
  hintLayout.draw(&painter, QPointF(left.left(), left.bottom() - hintHeight));
  // The 16 taken off the height is a gap of 8 under the label and one of 8 above the hint.
  const QRectF passwordBox(left.left(), left.top() + labelHeight + 8, left.width(),
                           left.height() - labelHeight - hintHeight - 16);
  // Wrapped at 434 and scaled down to fit: a long password is never cut off.
  paintFitted(painter, {TextBlock{content.password, cardFont(26, 600, 0, true), kHeadingInk, 1.35}}, passwordBox, 434,
              true);
}

void paintFoldRule(QPainter& painter, const QRectF& rule, const QString& label) {
  const qreal y = rule.center().y();
  QPen pen(QColor::fromRgba(kPlainInk), 1.4);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  // Dashes of 8 with gaps of 6, the last one cut at the end of the rule: on a rule 100 wide it
  // starts at 98 and is only 2 long.
  for (qreal x = rule.left(); x < rule.right(); x += 14)
    painter.drawLine(QPointF(x, y), QPointF(std::min(x + 8, rule.right()), y));
  const QFont font = cardFont(14, 700, 0.4);
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(label) + 24;
  const QRectF patch(rule.center().x() - width / 2, y - metrics.height() / 2, width, metrics.height());
  // Covers the dashes behind the label, with 12 spare on each side, so it has to be painted after
  // them and before the text.
  painter.fillRect(patch, Qt::white);
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(kPlainInk));
  painter.drawText(patch, Qt::AlignCenter, label);
}

void paintFlap(QPainter& painter, const QRectF& area, const BackupRecoveryCardContent& content) {
  const qreal width = area.width();
  const std::vector<TextBlock> blocks = {
      {content.flapTitle, cardFont(22, 700), kHeadingInk, 1.2},
      {content.flapText, cardFont(16), kPlainInk, 1.35, 8},
      {content.subjectLine, cardFont(16), kPlainInk, 1.35, 10},
      {content.createdLine, cardFont(16), kPlainInk, 1.35, 4},
  };
  const qreal innerWidth = width - 40;
  // The 40 and 32 are the padding inside the frame, 20 at each side and 16 above and below,
  // matching the later shift by (20, 16).
  const qreal natural = columnHeight(blocks, innerWidth) + 32;
  const qreal scale = std::min(1.0, area.height() / natural);
  painter.save();
  // Turned by 180 degrees: it reads upright once folded up over the band.
  painter.translate(area.center());
  painter.rotate(180);
  painter.scale(scale, scale);
  // With the origin at the centre of the area, this moves it to the frame's own top left corner,
  // so the frame and text below use ordinary upright coordinates. After the turn that corner lies
  // at the bottom right on the page.
  painter.translate(-width / 2, -natural / 2);
  painter.setPen(QPen(QColor::fromRgba(kPlainInk), 1.5));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen width, so the whole 1.5 stroke stays within the frame's measured size.
  painter.drawRect(QRectF(0.75, 0.75, width - 1.5, natural - 1.5));
  painter.translate(20, 16);
  paintColumn(painter, blocks, innerWidth);
  painter.restore();
}

}  // namespace

BackupRecoveryCardContent BackupRecoveryCardContent::fromL10n(const QString& createdLabel,
                                                              const AppLocalizations& texts,
                                                              const QString& locationLabel, const QString& password) {
  // The values are matched to the members by position and nearly all are strings, so a swapped
  // pair would still compile.
  return {texts.cardBackupTitle(),
          texts.cardBackupSubtitle(),
          texts.cardLocationPrefix() + locationLabel,
          texts.cardCreatedPrefix() + createdLabel,
          {texts.cardFoldStep(), texts.cardTapeStep(), texts.cardStoreStep(), texts.cardOpenBackupStep()},
          texts.cardFoldHere(),
          texts.cardSealed(),
          texts.cardBackupSealNote(),
          texts.cardPassword(),
          texts.cardTypeExactly(),
          texts.cardScanToEnter(),
          password};
}

// Differs from the location card in its title, subtitle, subject, last step and seal note. The
// password comes before the name here but after the label in fromL10n; both are strings, so the
// compiler does not catch a mix-up.
BackupRecoveryCardContent BackupRecoveryCardContent::forVault(const QString& createdLabel,
                                                              const AppLocalizations& texts, const QString& password,
                                                              const QString& vaultName) {
  return {texts.cardVaultTitle(),
          texts.cardVaultSubtitle(),
          texts.cardVaultPrefix() + vaultName,
          texts.cardCreatedPrefix() + createdLabel,
          {texts.cardFoldStep(), texts.cardTapeStep(), texts.cardStoreStep(), texts.cardOpenVaultStep()},
          texts.cardFoldHere(),
          texts.cardSealed(),
          texts.cardVaultSealNote(),
          texts.cardPassword(),
          texts.cardTypeExactly(),
          texts.cardScanToEnter(),
          password};
}

// Pads with zeros and ignores the locale's own date format: month 3 and day 7 become "-03-07"
// after the four-digit year.
QString recoveryCardCreatedLabel(const QDate& date) {
  return QStringLiteral("%1-%2-%3")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QImage renderBackupRecoveryCard(const BackupRecoveryCardContent& content) {
  QImage image(kRecoveryCardWidth * 2, kRecoveryCardHeight * 2, QImage::Format_RGB32);
  // Twice the pixels at a ratio of 2: the painting code keeps working in card units while the
  // result has double resolution.
  image.setDevicePixelRatio(2);
  // A new QImage has undefined contents, and parts of the page are never painted over.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF page(kMarginLeft, kMarginTop, kRecoveryCardWidth - kMarginLeft - kMarginRight,
                    kRecoveryCardHeight - kMarginTop - kMarginBottom);
  // A page area 1000 high gives 460 to the instructions and 540 below; with the 40 strip for the
  // fold, the band and the flap get 250 each.
  const qreal upperHeight = page.height() * 46 / 100;
  std::vector<TextBlock> instructions = {
      {content.title, cardFont(28, 700), kHeadingInk, 1.2},
      {content.subtitle, cardFont(18), kPlainInk, 1.35, 16},
      {content.subjectLine, cardFont(18, 600), kPlainInk, 1.35, 16},
      {content.createdLine, cardFont(18), kPlainInk, 1.35, 6},
  };
  // Numbers the steps from 1, with a wider gap before the first. The step text is inserted last,
  // so a percent sign and digit inside it is not taken for a placeholder.
  for (int i = 0; i < content.steps.size(); ++i)
    instructions.push_back(
        {QStringLiteral("%1. %2").arg(i + 1).arg(content.steps[i]), cardFont(18), kPlainInk, 1.35, i == 0 ? 20 : 8});
  paintFitted(painter, instructions, QRectF(page.left(), page.top(), page.width(), upperHeight), page.width(), false);

  const QRectF lower(page.left(), page.top() + upperHeight, page.width(), page.height() - upperHeight);
  // The band and the flap must be equally high: folded along the middle of the strip, the flap
  // then lies exactly over the password.
  const qreal half = (lower.height() - 40) / 2;
  paintPasswordBand(painter, QRectF(lower.left(), lower.top(), lower.width(), half), content);
  paintFoldRule(painter, QRectF(lower.left(), lower.top() + half, lower.width(), 40), content.foldLabel);
  paintFlap(painter, QRectF(lower.left(), lower.top() + half + 40, lower.width(), half), content);
  // Ends painting explicitly, so the painter has let go of the image before it is returned.
  painter.end();
  return image;
}

QByteArray captureBackupRecoveryCardPng(const BackupRecoveryCardContent& content) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A failed encoding raises an error, so a caller never receives empty bytes as if they were a
  // card.
  if (!renderBackupRecoveryCard(content).save(&buffer, "PNG") || png.isEmpty())
    throw Error("recovery card image was empty");
  return png;
}

QByteArray buildBackupRecoveryCardPdf(const BackupRecoveryCardContent& content) {
  const QImage image = renderBackupRecoveryCard(content);
  QByteArray pdf;
  QBuffer buffer(&pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  // Without margins the writer's width and height cover the full sheet, which the image is then
  // stretched to fill. No aspect ratio is kept here, so the card itself needs the shape of A4.
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  writer.setResolution(192);
  QPainter painter(&writer);
  painter.drawImage(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), image);
  // Ending the painter writes the closing part of the PDF; the bytes are complete only after this.
  painter.end();
  return pdf;
}

QCoro::Task<> printBackupRecoveryCard(QWidget* context, BackupRecoveryCardContent content, QString jobName) {
  QPointer<QWidget> caller = context;
  const QImage image = renderBackupRecoveryCard(content);
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(jobName);
  printer.setPageLayout(
      QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
  QPrintDialog dialog(&printer, caller ? caller->window() : nullptr);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  // The dialog blocks in its own event loop. Cancelling it ends the job quietly, with nothing sent
  // to the printer.
  if (dialog.exec() != QDialog::Accepted) co_return;
  // Has to precede the painting, which sets the margins to zero: outside full page mode, margins
  // below the printer's minimum may be refused.
  printer.setFullPage(true);
  paintBackupRecoveryCardSheet(printer, image);
}

void paintBackupRecoveryCardSheet(QPagedPaintDevice& sheet, const QImage& card) {
  // Inside the dialog's 2 cm margins the card shrank to 81 % of the sheet.
  sheet.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter;
  // Begun only after the margins are set, so the size read below is that of the whole sheet.
  if (!painter.begin(&sheet)) throw Error("could not start printing");
  // The same A4 image whatever paper the dialog chose.
  const QRect target(0, 0, sheet.width(), sheet.height());
  // The largest size that fits with the proportions kept, then centred. A card of 1000 by 1500 on
  // a sheet of 2400 by 3000 becomes 2000 by 3000, with 200 free on the left and right.
  const QSize fitted = card.size().scaled(target.size(), Qt::KeepAspectRatio);
  painter.drawImage(
      QRect(target.topLeft() + QPoint((target.width() - fitted.width()) / 2, (target.height() - fitted.height()) / 2),
            fitted),
      card);
  painter.end();
}

namespace {
// Holds the one probe shared by the check and the setter below. It is returned by reference so
// that the setter can replace it, and it starts out empty.
std::function<bool()>& printerProbe() {
  static std::function<bool()> probe;
  return probe;
}
}  // namespace

// A probe, when set, decides alone; otherwise one installed printer is enough.
bool recoveryCardPrinterAvailable() {
  if (printerProbe()) return printerProbe()();
  return !QPrinterInfo::availablePrinterNames().isEmpty();
}

// Passing an empty function returns the check to the system's printer list.
void setRecoveryCardPrinterProbe(std::function<bool()> probe) { printerProbe() = std::move(probe); }

QCoro::Task<bool> saveBackupRecoveryCardPdf(QWidget* context, BackupRecoveryCardContent content, QString jobName) {
  QByteArray pdf = buildBackupRecoveryCardPdf(content);
  // The card holds the password: only the wiped-on-release copy stays.
  SecureBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(pdf.constData()), std::size_t(pdf.size())));
  // Must follow the copy above. The array has no other owner, so the zeros go into the same
  // memory; a second QByteArray sharing it would make fill() detach and leave the original bytes
  // in place.
  pdf.fill('\0');
  // Named, never temporaries of the co_await expression (GCC 12 destroys those twice).
  QString title = appTextsOrEnglish(context).backupSaveCardPdfTitle();
  QString name = jobName + QStringLiteral(".pdf");
  QStringList filters{QStringLiteral("PDF (*.pdf)")};
  QCoro::Task<std::optional<QString>> saving =
      saveBytesAs(context, std::move(bytes), std::move(title), std::move(name), std::move(filters));
  const std::optional<QString> saved = co_await std::move(saving);
  // False when the save step returns no value; an exception from it passes on to the caller.
  co_return saved.has_value();
}

}  // namespace ostrel
