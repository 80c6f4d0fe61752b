#pragma once

// The recovery card: one A4 page with the password in clear and as a QR code
// below the instructions for sealing it under a folded flap. Rendered off
// screen, wrapped in a one-page PDF in memory and handed to the system print
// dialog; without a printer the PDF is written only where the user picks.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

class QPagedPaintDevice;
class QWidget;

namespace ostrel {

class AppLocalizations;

struct BackupRecoveryCardContent {
  QString title;
  QString subtitle;
  QString subjectLine;
  QString createdLine;
  QStringList steps;
  QString foldLabel;
  QString flapTitle;
  QString flapText;
  QString passwordLabel;
  QString passwordHint;
  QString qrCaption;
  QString password;

  // A backup location's card.
  static BackupRecoveryCardContent fromL10n(const QString& createdLabel, const AppLocalizations& texts,
                                            const QString& locationLabel, const QString& password);
  // A vault's card.
  static BackupRecoveryCardContent forVault(const QString& createdLabel, const AppLocalizations& texts,
                                            const QString& password, const QString& vaultName);
};

// "2026-01-05": the date with the year padded to four digits.
QString recoveryCardCreatedLabel(const QDate& date);

inline constexpr int kRecoveryCardWidth = 794;
inline constexpr int kRecoveryCardHeight = 1123;

// The page at twice its logical size (1588 × 2246 pixels).
QImage renderBackupRecoveryCard(const BackupRecoveryCardContent& content);
// Error "recovery card image was empty" when the encoder gives nothing.
QByteArray captureBackupRecoveryCardPng(const BackupRecoveryCardContent& content);
// One A4 page, the image filling it.
QByteArray buildBackupRecoveryCardPdf(const BackupRecoveryCardContent& content);
// The system print dialog, then the page to the chosen printer. A cancel is no failure.
// Draws the card on the whole sheet, as the PDF holds it, whatever margins
// the print dialog started from (the card brings its own).
void paintBackupRecoveryCardSheet(QPagedPaintDevice& sheet, const QImage& card);
QCoro::Task<> printBackupRecoveryCard(QWidget* context, BackupRecoveryCardContent content, QString jobName);

// Whether the system knows a printer; without one the print dialog can only fail.
bool recoveryCardPrinterAvailable();
// Tests answer for the system; an empty function restores the real check.
void setRecoveryCardPrinterProbe(std::function<bool()> probe);
// The PDF, built in memory, saved where the user picks (proposing
// "<job name>.pdf"); true once written, false when cancelled or after the
// save's own error toast.
QCoro::Task<bool> saveBackupRecoveryCardPdf(QWidget* context, BackupRecoveryCardContent content, QString jobName);

}  // namespace ostrel
