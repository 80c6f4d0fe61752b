#pragma once

// Pieces the backup screens share: the failure toast, the icon tile and kind
// label of a location, and the section card the panels sit in.

#include <QString>
#include <QWidget>
#include <exception>

#include "core/backups/backup_location.h"

class QLabel;
class QVBoxLayout;

namespace ostrel {

class AppLocalizations;

// "Backup failed: " followed by the failure's text, when the context is still shown.
void showBackupFailure(QWidget* context, const std::exception& failure);
void showBackupFailure(QWidget* context, const QString& text);

// "Local folder" or "S3 bucket".
QString backupLocationKind(const AppLocalizations& texts, const BackupLocation& location);
// A folder or cloud glyph in a rounded square.
QWidget* backupLocationIconTile(const BackupLocation& location, int size = 40);
// A white rounded card with a hairline border around the child.
QWidget* backupSectionCard(QWidget* child);
// A QWidget whose layout is a vertical column with no margins.
QVBoxLayout* backupColumn(QWidget* owner, int spacing = 0);

}  // namespace ostrel
