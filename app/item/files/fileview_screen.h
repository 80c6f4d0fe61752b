#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/generic/screen_nav_trail.h"
#include "core/crypto/secure_bytes.h"
#include "core/vault/wrappers/vault_file_wrapper.h"

class QBuffer;
class QGraphicsView;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ostrel {

class Vault;

// The attachments of one item, one at a time, decrypted in memory: a PDF as
// pages, anything else as an image. Changes nothing in the vault.
class FileviewScreen : public QWidget {
  Q_OBJECT
 public:
  // One attachment as the screen keeps it: copies, since the item's entries
  // may change or go while the screen is open.
  struct Attachment {
    std::string name;   // stored leaf name
    std::string title;  // "file" when blank
    std::string type;   // lower-case extension
  };

  // `vault` is found again by its id hash for every read: a vault closed
  // meanwhile gives the read error, never a dangling vault.
  FileviewScreen(Vault& vault, QString itemTitle, const std::vector<VaultFileWrapper>& attachments, int startIndex,
                 ScreenNavTrail navTrail, QWidget* parent = nullptr);
  ~FileviewScreen() override;

  int currentIndex() const { return index_; }
  int count() const { return static_cast<int>(attachments_.size()); }
  const Attachment& current() const { return attachments_.at(static_cast<std::size_t>(index_)); }

  void showPrevious();
  void showNext();
  void close();

  // What the viewer area shows now.
  enum class Shown { pdf, image, error };
  Shown shown() const { return shown_; }

  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QToolButton* shareButton() const { return share_; }
  QPushButton* closeButton() const { return close_; }
  QLabel* heading() const { return heading_; }
  QPdfView* pdfView() const { return pdfView_; }  // none before the first PDF
  QGraphicsView* imageView() const { return imageView_; }
  QLabel* errorLabel() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showCurrent();
  void showError();
  void onPdfStatus();
  void fitPdfPages();
  void releasePdf();
  std::optional<SecureBytes> readCurrent() const;
  // Asks how, then shares the current attachment securely or as it is.
  QCoro::Task<> onSharePressed();

  std::int64_t vaultIdHash_;
  std::vector<Attachment> attachments_;
  int index_ = 0;
  Shown shown_ = Shown::error;

  QLabel* heading_;
  QStackedWidget* viewer_;
  QPdfView* pdfView_ = nullptr;  // made for the first PDF
  QPdfDocument* pdfDocument_;
  QBuffer* pdfBuffer_ = nullptr;
  QByteArray pdfBytes_;           // wiped when the document is let go
  std::vector<QSizeF> pdfPages_;  // the page sizes in points, read once
  QGraphicsView* imageView_;
  QLabel* error_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* share_;
  QPushButton* close_;
};

// Pushes the viewer on the navigator of `context`; completes when it is closed.
QCoro::Task<> showFileviewScreen(QWidget* context, FileviewScreen* screen);

}  // namespace ostrel
