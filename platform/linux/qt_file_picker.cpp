#include "platform/linux/qt_file_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>
#include <memory>

namespace ostrel::platform {

QString QtFilePicker::defaultDirectory() {
  // The user's Downloads (where exports and shared files arrive), else home;
  // never the program's working folder.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

void QtFilePicker::pick(QWidget* parent, const FilePickerRequest& request, Done done) {
  const QString start = request.directory.isEmpty() ? defaultDirectory() : request.directory;
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, request.title, start);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  switch (request.kind) {
    case FilePickerRequest::Kind::openFile:
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case FilePickerRequest::Kind::saveFile:
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
      break;
    case FilePickerRequest::Kind::directory:
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  if (!request.nameFilters.isEmpty() && request.kind != FilePickerRequest::Kind::directory)
    dialog->setNameFilters(request.nameFilters);

  // Shared by both ends so that exactly one of them answers.
  auto pending = std::make_shared<Done>(std::move(done));
  auto answer = [pending](std::optional<QString> path) {
    if (!*pending) return;
    Done once = std::exchange(*pending, nullptr);
    once(std::move(path));
  };
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
    const QStringList chosen = dialog->selectedFiles();
    answer(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.first()) : std::nullopt);
  });
  // The window it belongs to may close first, taking the dialog along.
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer(std::nullopt); });
  dialog->open();
}

void UnavailableFilePicker::pick(QWidget*, const FilePickerRequest&, Done done) {
  if (done) done(std::nullopt);
}

}  // namespace ostrel::platform
