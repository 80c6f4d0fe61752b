#pragma once

#include <QCoro/QCoroTask>
#include <optional>

#include "core/backups/backup_location.h"

class QWidget;

namespace ostrel {

struct S3LocationSetup {
  BackupLocation location;
  S3BackupCredentials credentials;
};

// The S3 bucket form: endpoint, bucket, prefix, region and the key pair, with
// a connection test. The location (under an id drawn when the dialog opens)
// and its keys, or none when cancelled. Keys a test stored and no add used
// are removed when the dialog closes without a result.
QCoro::Task<std::optional<S3LocationSetup>> showS3LocationSetupDialog(QWidget* context);

}  // namespace ostrel
