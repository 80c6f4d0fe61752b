#pragma once

// Adding a backup location: the chooser between a local folder and an S3
// bucket, and the two flows. Each flow asks for the existing root's password
// or a new one, adds the location through the backup service, shows the new
// password with its recovery card when a root was made, and gives the added
// location, or none when the user cancelled or a failure was shown.

#include <QCoro/QCoroTask>
#include <optional>

#include "core/backups/backup_location.h"

class QWidget;

namespace ostrel {

enum class BackupAddKind { local, s3 };

QCoro::Task<std::optional<BackupAddKind>> showAddBackupLocationDialog(QWidget* context);
QCoro::Task<std::optional<BackupLocation>> addLocalBackupLocation(QWidget* context);
QCoro::Task<std::optional<BackupLocation>> addS3BackupLocation(QWidget* context);

}  // namespace ostrel
