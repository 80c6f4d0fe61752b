// The recovery card renders to a one-page PDF whose QR code reads back as the
// password (pdftoppm renders the PDF, zbarimg decodes the code). Only this
// test writes the PDF bytes to a file, for those tools.

#include "app/backups/backup_recovery_card.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include "app/l10n/app_localizations.h"

namespace ostrel {
namespace {

QByteArray run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {};
  return p.readAllStandardOutput();
}

const AppLocalizations& language(const QString& code) {
  static QWidget en, fr;
  AppLocalizations::install(&en, "en");
  AppLocalizations::install(&fr, "fr");
  return appTextsOrEnglish(code == "fr" ? &fr : &en);
}

TEST(BackupRecoveryCardTest, TheCardsQrCodeDecodesToThePasswordFromThePdf) {
  for (const char* tool : {"pdftoppm", "zbarimg"})
    if (QStandardPaths::findExecutable(tool).isEmpty())
      GTEST_SKIP() << tool << " is not installed (packages poppler-utils, zbar-tools)";
  const QString password = QStringLiteral("c0rrect horse \"battery\" staple & ü");
  for (const QString& code : {QStringLiteral("en"), QStringLiteral("fr")}) {
    const BackupRecoveryCardContent content = BackupRecoveryCardContent::fromL10n(
        recoveryCardCreatedLabel(QDate(2026, 1, 5)), language(code), "/media/usb/ostrel_backup", password);
    EXPECT_EQ(content.createdLine,
              code == "en" ? "Created: 2026-01-05" : QString::fromUtf8("Créée le\u00a0: 2026-01-05"));
    const QByteArray pdf = buildBackupRecoveryCardPdf(content);
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    QTemporaryDir dir;
    QFile file(dir.filePath("card.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    EXPECT_TRUE(QString::fromUtf8(run("pdfinfo", {file.fileName()})).contains(QRegularExpression("Pages:\\s+1\\n")) ||
                QStandardPaths::findExecutable("pdfinfo").isEmpty());
    run("pdftoppm", {"-png", "-r", "110", file.fileName(), dir.filePath("page")});
    const QStringList pages = QDir(dir.path()).entryList({"page*.png"});
    ASSERT_EQ(pages.size(), 1);
    // The payload's own bytes: without -Sbinary zbar guesses a character set
    // for the non-ASCII ones and converts them.
    const QByteArray decoded = run("zbarimg", {"--raw", "-q", "-Sbinary", dir.filePath(pages[0])});
    EXPECT_EQ(decoded, password.toUtf8()) << code.toStdString() << ": " << decoded.toHex().toStdString();
    QDir().mkpath(OSTREL_SCREENSHOT_DIR);
    const QString shot = QStringLiteral(OSTREL_SCREENSHOT_DIR "/backup_recovery_card_%1.png").arg(code);
    QFile::remove(shot);  // copy never replaces a file
    QFile::copy(dir.filePath(pages[0]), shot);
  }
}

// Where the card's ink lies on a page, in fractions of the page.
QRectF inkOnPage(const QByteArray& pdf) {
  QBuffer buffer;
  buffer.setData(pdf);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  if (document.pageCount() != 1) return {};
  const QImage page = document.render(0, QSize(420, 594)).convertToFormat(QImage::Format_RGB32);
  QRect ink;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 200) ink |= QRect(x, y, 1, 1);
  return {static_cast<qreal>(ink.left()) / page.width(), static_cast<qreal>(ink.top()) / page.height(),
          static_cast<qreal>(ink.width()) / page.width(), static_cast<qreal>(ink.height()) / page.height()};
}

// The printed sheet is the PDF's: the dialog's 2 cm margins are only its
// starting page format, and the card brings its own margins.
TEST(BackupRecoveryCardTest, ThePrintedCardFillsThePageAsThePdfDoes) {
  const BackupRecoveryCardContent content = BackupRecoveryCardContent::fromL10n(
      recoveryCardCreatedLabel(QDate(2026, 1, 5)), language("en"), "/media/usb/ostrel_backup", "pw");
  QByteArray printed;
  {
    QBuffer buffer(&printed);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter sheet(&buffer);
    sheet.setResolution(192);
    sheet.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                    QPageLayout::Millimeter));
    paintBackupRecoveryCardSheet(sheet, renderBackupRecoveryCard(content));
  }
  const QRectF onPaper = inkOnPage(printed);
  const QRectF inPdf = inkOnPage(buildBackupRecoveryCardPdf(content));
  ASSERT_FALSE(inPdf.isEmpty());
  EXPECT_NEAR(onPaper.left(), inPdf.left(), 0.01);
  EXPECT_NEAR(onPaper.top(), inPdf.top(), 0.01);
  EXPECT_NEAR(onPaper.width(), inPdf.width(), 0.01);
  EXPECT_NEAR(onPaper.height(), inPdf.height(), 0.01);
}

TEST(BackupRecoveryCardTest, LongPasswordsStillPrintAndTheVaultCardSaysSo) {
  const QString tooLong(4000, QChar('x'));
  const BackupRecoveryCardContent card =
      BackupRecoveryCardContent::forVault("0999-03-04", language("en"), tooLong, "Tax 2024");
  EXPECT_EQ(card.subjectLine, "Vault: Tax 2024");
  EXPECT_EQ(card.steps.size(), 4);
  const QImage image = renderBackupRecoveryCard(card);
  EXPECT_EQ(image.size(), QSize(1588, 2246));
  EXPECT_FALSE(captureBackupRecoveryCardPng(card).isEmpty());
  EXPECT_EQ(recoveryCardCreatedLabel(QDate(999, 3, 4)), "0999-03-04");
}

}  // namespace
}  // namespace ostrel
