#pragma once

#include "platform/api/file_picker.h"

namespace ostrel::platform {

// QFileDialog: the desktop's own dialog where the platform theme offers one.
class QtFilePicker : public FilePicker {
 public:
  void pick(QWidget* parent, const FilePickerRequest& request, Done done) override;
  // Where a request without a folder starts: Downloads when it exists, else home.
  static QString defaultDirectory();
};

// What a host without a file-picker plug-in gets: every request is cancelled.
class UnavailableFilePicker : public FilePicker {
 public:
  void pick(QWidget* parent, const FilePickerRequest& request, Done done) override;
};

}  // namespace ostrel::platform
