#pragma once

// The system's file dialogs: open a file, save a file, choose a folder. Each
// is a window of its own beside the application's, answered once.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel::platform {

struct FilePickerRequest {
  enum class Kind { openFile, saveFile, directory };

  Kind kind = Kind::openFile;
  QString title;
  // Where the dialog starts; empty leaves it to the system.
  QString directory;
  // Saving: the name proposed for the new file.
  QString suggestedName;
  // As the dialog shows them, e.g. "Share files (*.ostrelshare)".
  QStringList nameFilters;
};

class FilePicker {
 public:
  // The chosen path, or none when the user cancelled.
  using Done = std::function<void(std::optional<QString> path)>;

  virtual ~FilePicker() = default;

  // Shows the dialog over parent's window without blocking; `done` runs
  // exactly once, on the UI thread, also when the window goes first.
  virtual void pick(QWidget* parent, const FilePickerRequest& request, Done done) = 0;
};

}  // namespace ostrel::platform
