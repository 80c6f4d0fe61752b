#pragma once

#include <QTextBrowser>
#include <QTextDocument>

namespace ostrel {

// A document that fetches nothing: images, style sheets and every other
// resource named by a note stay unloaded, so showing a note never reads a
// local file or reaches the network.
class NoResourceTextDocument : public QTextDocument {
  Q_OBJECT
 public:
  using QTextDocument::QTextDocument;
  int resourceRequests() const { return requests_; }
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  int requests_ = 0;
};

// A selectable rich-text view over such a document. Links are reported by
// linkActivated (an empty address included) and never followed here.
class SafeTextBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit SafeTextBrowser(QWidget* parent = nullptr);
  NoResourceTextDocument* safeDocument() const { return document_; }
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  NoResourceTextDocument* document_;
};

}  // namespace ostrel
