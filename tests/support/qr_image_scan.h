#pragma once

// Reads a QR code in an image back as a scanner would, through zbarimg
// (package zbar-tools).

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace ostrel::testing {

inline bool hasQrImageScanner() { return !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(); }

// The text read; none without zbarimg; empty when nothing could be read.
inline std::optional<QString> scanQrImage(const QImage& image) {
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbar.isEmpty()) return std::nullopt;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("code.png"));
  if (!image.save(path)) return std::nullopt;
  QProcess p;
  p.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QString();
  QByteArray out = p.readAllStandardOutput();
  if (out.endsWith('\n')) out.chop(1);
  return QString::fromUtf8(out);
}

}  // namespace ostrel::testing
