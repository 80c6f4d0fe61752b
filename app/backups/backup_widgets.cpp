/*
 * Builds small pieces for the backup screens and reports their failures. The exception overload of
 * showBackupFailure turns the failure into localized text and hands it to the text overload, so
 * both end in the same prefixed error snack bar. The other functions are independent of each other
 * and keep no state.
 */
#include "app/backups/backup_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/error_toast.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"

namespace ostrel {

void showBackupFailure(QWidget* context, const QString& text) {
  if (context == nullptr) return;
  showErrorSnackBar(context, appTextsOrEnglish(context).backupFailedPrefix() + text);
}

void showBackupFailure(QWidget* context, const std::exception& failure) {
  if (context == nullptr) return;
  showBackupFailure(context, errorToastText(failure, appTextsOrEnglish(context)));
}

QString backupLocationKind(const AppLocalizations& texts, const BackupLocation& location) {
  return location.isS3() ? texts.backupS3Bucket() : texts.backupLocalFolder();
}

QWidget* backupLocationIconTile(const BackupLocation& location, int size) {
  auto* tile = new QLabel();
  tile->setFixedSize(size, size);
  tile->setAlignment(Qt::AlignCenter);
  // The glyph takes 11/20 of the tile in whole pixels: a size of 40 gives 440 / 20 = 22.
  // Multiplying first matters, since 11 / 20 alone is zero in integers.
  tile->setPixmap(materialGlyphPixmap(location.isS3() ? QStringLiteral("cloud") : QStringLiteral("folder"),
                                      QColor::fromRgba(style::kAccent), size * 11 / 20));
  tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(style::qss(style::kAccentTint)));
  return tile;
}

QWidget* backupSectionCard(QWidget* child) {
  auto* card = new QFrame();
  // The style sheet selects by this name, so the border stays off child frames; a QLabel is a
  // QFrame too.
  card->setObjectName("backupSectionCard");
  const style::Palette palette = style::Palette::of(card);
  card->setStyleSheet(QStringLiteral("QFrame#backupSectionCard { background: %1; border: 1px solid %2;"
                                     " border-radius: 20px; }")
                          .arg(style::qss(palette.surface), style::qss(palette.hairline)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(child);
  return card;
}

// The owner must have no layout yet, as Qt refuses a second one.
QVBoxLayout* backupColumn(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace ostrel
