#include "platform/linux/qt_file_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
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
  // Its columns as wide as their headings and values (Qt's fixed widths cut
  // a French heading, a kind or a date), the name taking what is left.
  if (auto* view = dialog->findChild<QTreeView*>()) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    dialog->resize(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
  }
  // The places beside it as wide as their longest name ("Ordinateur").
  auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
  if (places != nullptr && splitter != nullptr && splitter->count() == 2) {
    int widest = 0;
    for (int row = 0; row < places->model()->rowCount(); ++row)
      widest =
          std::max(widest, places->fontMetrics().horizontalAdvance(places->model()->index(row, 0).data().toString()));
    const int width = std::min(widest + places->iconSize().width() + 40, 260);
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < width)
      splitter->setSizes({width, std::max(sizes[1] - (width - sizes[0]), 200)});
  }
}

void UnavailableFilePicker::pick(QWidget*, const FilePickerRequest&, Done done) {
  if (done) done(std::nullopt);
}

}  // namespace ostrel::platform
