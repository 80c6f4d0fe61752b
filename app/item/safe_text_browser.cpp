#include "app/item/safe_text_browser.h"
#include "app/ui/widgets/ostrel_styles.h"

#include <QImage>

namespace ostrel {

QVariant NoResourceTextDocument::loadResource(int type, const QUrl&) {
  ++requests_;
  // An empty answer would make Qt's image handler read the named file
  // itself: answer images with a blank pixel instead.
  if (type == QTextDocument::ImageResource) {
    QImage blank(1, 1, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    return blank;
  }
  return {};
}

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent), document_(new NoResourceTextDocument(this)) {
  setDocument(document_);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  useThinScrollBars(this);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
}

// QTextBrowser would read local files and qrc paths itself.
QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) { return document_->loadResource(type, name); }

}  // namespace ostrel

#include "moc_safe_text_browser.cpp"
