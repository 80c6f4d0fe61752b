/*
 * Shows the attachments of one item, one at a time, with paging, sharing and closing. The
 * constructor copies what it needs from the entries, builds the page and ends in showCurrent,
 * which runs again for each page turn. showCurrent lets the last attachment go, reads the new one
 * through readCurrent and ends on the PDF view, the image view or the error label, with shown_
 * recording which. A PDF takes a longer path: the document reads from a buffer over pdfBytes_,
 * onPdfStatus acts on its status, and fitPdfPages sets the zoom. Document, buffer and bytes must
 * be released in the order releasePdf keeps.
 */
#include "app/item/files/fileview_screen.h"

#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "app/app/app_services.h"
#include "app/item/files/attachment_preview.h"
#include "app/l10n/app_localizations.h"
#include "app/sharing/share_flows.h"
#include "app/sharing/share_staged_bytes.h"
#include "app/ui/generic/secondary_screen_footer.h"
#include "app/ui/generic/secondary_screen_scaffold.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "app/ui/widgets/texts_when_polished.h"
#include "core/log.h"
#include "core/sharing/share_file_names.h"
#include "core/vault/vault.h"

namespace ostrel {

namespace {

// Bounds of the wheel zoom, as the view's scale: at 1.0 one picture pixel takes one logical pixel
// of the view.
constexpr double kMinZoom = 0.05;
// Around the PDF's white pages: a shade of the screen's own background, not
// the platform's dark grey.
constexpr QRgb kPdfSurround = style::kControlEdge;
constexpr double kMaxZoom = 20.0;

// Wheel zooms around the pointer, dragging pans; a click does nothing.
class ZoomableImageView : public QGraphicsView {
 public:
  ZoomableImageView() {
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    setBackgroundBrush(Qt::transparent);
    setStyleSheet(QStringLiteral("background: transparent;"));
    verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  }

  void setImage(const QImage& image) {
    scene()->clear();
    resetTransform();
    if (image.isNull()) return;
    auto* item = scene()->addPixmap(QPixmap::fromImage(image));
    item->setTransformationMode(Qt::SmoothTransformation);
    // A scene left to work out its own rectangle only ever grows it, so a small picture shown
    // after a large one would be fitted to the large one's size.
    scene()->setSceneRect(item->boundingRect());
    // The flag stays set after the first fit, so each resize fits the picture again until a wheel
    // step clears it.
    fitPending_ = true;
    fitIfPending();
  }

 protected:
  // The event is not passed to the base class, which would scroll the view. A step multiplies or
  // divides the current scale by 1.15, and a step that would leave the bounds is dropped whole: at
  // 19.0 the next would be 21.85, so the scale stays at 19.0.
  void wheelEvent(QWheelEvent* event) override {
    const double factor = event->angleDelta().y() > 0 ? 1.15 : 1 / 1.15;
    const double next = transform().m11() * factor;
    if (next < kMinZoom || next > kMaxZoom) return;
    fitPending_ = false;
    scale(factor, factor);
  }
  void resizeEvent(QResizeEvent* event) override {
    QGraphicsView::resizeEvent(event);
    fitIfPending();
  }

 private:
  // Until the user zooms, the picture fits the view, never enlarged.
  void fitIfPending() {
    // A viewport at most 1 wide has not been laid out yet. The flag stays set, so resizeEvent
    // tries again once there is room.
    if (!fitPending_ || scene()->sceneRect().isEmpty() || viewport()->width() <= 1) return;
    // scale() multiplies onto the transform already there, so the last fit has to be undone first.
    resetTransform();
    const QRectF rect = scene()->sceneRect();
    // A 4000 x 1000 picture in an 800 x 600 viewport gives min(0.2, 0.6) = 0.2. A 100 x 100
    // picture gives 6, which the next line holds to 1.0.
    const double fit = std::min(viewport()->width() / rect.width(), viewport()->height() / rect.height());
    const double factor = std::min(1.0, fit);
    scale(factor, factor);
    centerOn(rect.center());
  }

  bool fitPending_ = false;
};

QToolButton* pagingButton(const QString& glyph, const QString& objectName) {
  return withRoundHoverTint(glyphToolButton(objectName, glyph, QColor::fromRgba(style::kAccent), 40, 48));
}

}  // namespace

FileviewScreen::FileviewScreen(Vault& vault, QString itemTitle, const std::vector<VaultFileWrapper>& attachments,
                               int startIndex, ScreenNavTrail navTrail, QWidget* parent)
    : QWidget(parent), vaultIdHash_(vault.idHash()) {
  setObjectName(QStringLiteral("fileviewScreen"));
  for (const VaultFileWrapper& file : attachments) {
    Attachment entry;
    try {
      entry.name = file.name();
    } catch (const Error&) {
      // Kept so the positions match the item's list; reading it fails.
    }
    entry.title = file.title();
    // An entry whose type cannot be read keeps an empty one, and showCurrent then tries it as an
    // image.
    try {
      entry.type = file.type();
    } catch (const Error&) {
    }
    attachments_.push_back(std::move(entry));
  }
  // The empty list is handled apart: count() - 1 would be -1, and std::clamp must not get an upper
  // bound below its lower one.
  index_ = attachments_.empty() ? 0 : std::clamp(startIndex, 0, count() - 1);

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 16, 16, 8);
  column->setSpacing(12);
  heading_ = new QLabel();
  heading_->setObjectName(QStringLiteral("fileviewHeading"));
  heading_->setTextFormat(Qt::PlainText);
  heading_->setAlignment(Qt::AlignCenter);
  heading_->setWordWrap(true);
  heading_->setMaximumWidth(600);
  style::applyText(heading_, style::font(20, 500), QColor::fromRgba(style::kTitleInk));
  // Centred and at most 600 wide; a long title wraps within that width.
  auto* headingRow = new QHBoxLayout();
  headingRow->addStretch(1);
  headingRow->addWidget(heading_, 1000);
  headingRow->addStretch(1);
  column->addLayout(headingRow);

  viewer_ = new QStackedWidget();
  pdfDocument_ = new QPdfDocument(this);
  connect(pdfDocument_, &QPdfDocument::statusChanged, this, [this] { onPdfStatus(); });
  imageView_ = new ZoomableImageView();
  imageView_->setObjectName(QStringLiteral("fileviewImage"));
  error_ = new QLabel();
  error_->setObjectName(QStringLiteral("fileviewError"));
  error_->setTextFormat(Qt::PlainText);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  style::applyText(error_, style::font(15, 500), QColor::fromRgba(style::kHintInk));
  viewer_->addWidget(imageView_);
  viewer_->addWidget(error_);
  column->addWidget(viewer_, 1);

  previous_ = pagingButton(QStringLiteral("arrow_circle_left"), QStringLiteral("fileviewPrevious"));
  next_ = pagingButton(QStringLiteral("arrow_circle_right"), QStringLiteral("fileviewNext"));
  connect(previous_, &QToolButton::clicked, this, &FileviewScreen::showPrevious);
  connect(next_, &QToolButton::clicked, this, &FileviewScreen::showNext);
  share_ = pagingButton(QStringLiteral("share"), QStringLiteral("fileviewShare"));
  connect(share_, &QToolButton::clicked, this, [this] { onSharePressed(); });
  close_ = new QPushButton();
  close_->setObjectName(QStringLiteral("fileviewClose"));
  close_->setIcon(materialGlyphIcon(QStringLiteral("close"), QColor::fromRgba(style::kAccent), 20));
  close_->setFixedHeight(48);
  setFooterButtonKind(close_, QStringLiteral("outlined"));
  setFooterButtonDismisses(close_);
  connect(close_, &QPushButton::clicked, this, &FileviewScreen::close);

  auto* footerContent = new QWidget();
  auto* footerColumn = new QVBoxLayout(footerContent);
  footerColumn->setContentsMargins(0, 0, 0, 0);
  footerColumn->setSpacing(8);
  auto* paging = new QHBoxLayout();
  paging->setContentsMargins(0, 0, 0, 0);
  paging->addWidget(previous_);
  paging->addStretch(1);
  paging->addWidget(share_);
  paging->addStretch(1);
  paging->addWidget(next_);
  footerColumn->addLayout(paging);
  footerColumn->addWidget(close_);
  auto* footer = new SecondaryScreenFooterChrome(footerContent);

  auto* title = new AppLogoScreenTitle(itemTitle);
  auto* scaffold = new SecondaryScreenScaffold(
      {.title = title, .body = body, .navTrail = std::move(navTrail), .onBack = [this] { close(); }, .footer = footer});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scaffold);

  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    close_->setText(texts.close());
    previous_->setToolTip(texts.itemFilesPrevious());
    next_->setToolTip(texts.itemFilesNext());
    share_->setToolTip(texts.itemMenuShare());
    error_->setText(texts.itemFilesCouldNotRead());
  });
  // Comes last because it sets the buttons, the heading and the viewer made above.
  showCurrent();
}

FileviewScreen::~FileviewScreen() {
  // The view lets go of the document before the bytes under it are wiped.
  if (pdfView_ != nullptr) pdfView_->setDocument(nullptr);
  // Has to run here: the document is a child and is deleted only by the QWidget destructor, after
  // the member pdfBytes_ is gone, and the buffer has no parent to delete it.
  releasePdf();
}

void FileviewScreen::showPrevious() {
  // Checked here too, not only through the button's enabled state, since the method is public.
  if (index_ <= 0) return;
  --index_;
  showCurrent();
}

void FileviewScreen::showNext() {
  // With no attachments count() - 1 is -1, so index 0 already stops here.
  if (index_ >= count() - 1) return;
  ++index_;
  showCurrent();
}

void FileviewScreen::close() {
  // Pops only while this screen's own page is on top, so a late or repeated close cannot take
  // another page off the navigator.
  if (Navigator* navigator = Navigator::of(this); navigator && navigator->isTopPage(navigator->pageOf(this))) {
    navigator->pop();
  }
}

QCoro::Task<> FileviewScreen::onSharePressed() {
  if (attachments_.empty() || !AppServices::of(this).controller().openVaultList().isNotEmpty()) co_return;
  // The screen may be destroyed while the dialog or the share is waiting, so self is checked
  // before the screen is used again.
  QPointer<FileviewScreen> self = this;
  const std::optional<bool> secure = co_await showShareItemModeDialog(this);
  if (!self || !secure) co_return;
  // Read only after the answer, so no decrypted bytes are held while the dialog is open. Bytes and
  // name are taken with no wait between them and so belong to the same attachment.
  std::optional<SecureBytes> bytes = readCurrent();
  const AppLocalizations& texts = appTextsOrEnglish(this);
  if (!bytes) co_return showErrorSnackBar(this, texts.secureShareCouldNotReadFile());
  // Title "photo" and type "jpg" give "photo.jpg".
  const QString name = QString::fromStdString(current().title + "." + current().type);
  if (*secure) co_return co_await showSecuredVaultAttachmentShareFlow(this, std::move(*bytes), name);
  const QString safeName = QString::fromStdString(securedShareSafeOriginalFileName(name.toStdString()));
  try {
    StagedShareOptions plain;
    co_await shareStagedBytes(this, std::move(*bytes), safeName, safeName, std::move(plain));
  } catch (const std::exception& error) {
    log::warn("fileview", std::string("sharing an attachment failed: ") + error.what());
    if (self) showErrorSnackBar(self, texts.secureShareCouldNotPrepare());
  }
}

// An empty list, a vault that is no longer open and a failed read all give nullopt, so callers
// have a single failure to handle. Only the failed read is logged.
std::optional<SecureBytes> FileviewScreen::readCurrent() const {
  if (attachments_.empty()) return std::nullopt;
  Vault* vault = AppServices::of(this).controller().openVaults().byIdHash(vaultIdHash_);
  if (vault == nullptr) return std::nullopt;
  try {
    // The vault refuses any name that is not a generated leaf name.
    return vault->readVaultFile(current().name);
  } catch (const std::exception& error) {
    log::warn("fileview", std::string("An attachment could not be read: ") + error.what());
    return std::nullopt;
  }
}

// Takes a loaded PDF down from the top: the document stops reading, the buffer goes, and only then
// are the bytes the buffer points at zeroed and dropped. In another order an open document would
// read from memory already wiped or freed. It may run with nothing loaded, as it does before the
// first attachment.
void FileviewScreen::releasePdf() {
  if (pdfDocument_ != nullptr) pdfDocument_->close();
  pdfPages_.clear();
  delete pdfBuffer_;
  pdfBuffer_ = nullptr;
  if (!pdfBytes_.isEmpty()) {
    std::memset(pdfBytes_.data(), 0, static_cast<std::size_t>(pdfBytes_.size()));
    pdfBytes_.clear();
  }
}

// Runs on every status change of the document and once directly from showCurrent. Changes that
// come while no PDF is shown are ignored, so they cannot replace a picture with the error label.
void FileviewScreen::onPdfStatus() {
  if (shown_ != Shown::pdf) return;
  const QPdfDocument::Status status = pdfDocument_->status();
  if (status == QPdfDocument::Status::Error) {
    releasePdf();
    showError();
    return;
  }
  // While the document is loading, unloading or closed there are no pages to measure.
  if (status != QPdfDocument::Status::Ready) return;
  pdfPages_.clear();
  for (int page = 0; page < pdfDocument_->pageCount(); ++page) pdfPages_.push_back(pdfDocument_->pagePointSize(page));
  // No page, or a page without a size the view can lay out, is unreadable.
  if (!attachmentPdfPagesUsable(pdfPages_)) {
    releasePdf();
    showError();
    return;
  }
  fitPdfPages();
}

// Derives the zoom from the stored page sizes and the view's present width. It runs when the
// document is ready and on each resize of the view, and does nothing until page sizes are known.
void FileviewScreen::fitPdfPages() {
  if (shown_ != Shown::pdf || pdfView_ == nullptr || pdfPages_.empty()) return;
  // Room for the scroll bar is kept whether it shows or not, so that its
  // coming and going never changes the zoom back and forth.
  const QMargins margins = pdfView_->documentMargins();
  // With a contents width of 800, a scroll bar of 10 and margins of 6 on each side, 778 pixels are
  // left for the pages.
  const int available = pdfView_->contentsRect().width() - pdfView_->verticalScrollBar()->sizeHint().width() -
                        margins.left() - margins.right();
  // The view's own conversion from points to pixels.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A point is 1/72 inch, so 96 dots per inch give about 1.33 pixels per point and 144 give 2.
  // Without a screen 96 is assumed.
  const double pixelsPerPoint = screen != nullptr ? screen->logicalDotsPerInch() / 72.0 : 96.0 / 72.0;
  pdfView_->setZoomFactor(attachmentPdfZoom(pdfPages_, available, pixelsPerPoint, pdfView_->devicePixelRatioF()));
}

// Only watches the PDF view: the resize still reaches the view, which already has its new size
// when the filter runs.
bool FileviewScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pdfView_ && event->type() == QEvent::Resize) fitPdfPages();
  return QWidget::eventFilter(watched, event);
}

// Releases nothing itself; a caller that has a PDF loaded runs releasePdf first.
void FileviewScreen::showError() {
  shown_ = Shown::error;
  viewer_->setCurrentWidget(error_);
}

void FileviewScreen::showCurrent() {
  // With an empty list index_ is 0 and count() - 1 is -1, so both buttons are disabled.
  previous_->setEnabled(index_ >= 1);
  next_->setEnabled(index_ < count() - 1);
  // Done before the read, so the last PDF's bytes are wiped even when the next attachment cannot
  // be read.
  releasePdf();
  imageView_->scene()->clear();
  if (attachments_.empty()) {
    heading_->clear();
    showError();
    return;
  }
  heading_->setText(QString::fromStdString(current().title));
  const std::optional<SecureBytes> bytes = readCurrent();
  if (!bytes) {
    showError();
    return;
  }
  // Exactly "pdf": a type in capitals is shown as an image.
  if (current().type == "pdf") {
    const ByteView view = bytes->view();
    // A copy of its own, because bytes ends with this method while the document goes on reading
    // through the buffer as pages are drawn. pdfBytes_ must not change until releasePdf.
    pdfBytes_ = QByteArray(reinterpret_cast<const char*>(view.data()), static_cast<qsizetype>(view.size()));
    pdfBuffer_ = new QBuffer(&pdfBytes_);
    pdfBuffer_->open(QIODevice::ReadOnly);
    pdfDocument_->load(pdfBuffer_);
    // Made for the first PDF only: most items hold pictures.
    if (pdfView_ == nullptr) {
      pdfView_ = new QPdfView();
      pdfView_->setObjectName(QStringLiteral("fileviewPdf"));
      pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
      // Fitted to the width by fitPdfPages, within the render caps.
      pdfView_->setZoomMode(QPdfView::ZoomMode::Custom);
      pdfView_->setFrameShape(QFrame::NoFrame);
      QPalette surround = pdfView_->palette();
      surround.setColor(QPalette::Dark, QColor::fromRgba(kPdfSurround));
      pdfView_->setPalette(surround);
      pdfView_->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
      // Pages of a file this small render quickly here; QtPdf 6.4 never
      // frees the render thread of its threaded mode.
      if (auto* renderer = pdfView_->findChild<QPdfPageRenderer*>())
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
      // Needed only once, since later PDFs are loaded into this same document.
      pdfView_->setDocument(pdfDocument_);
      pdfView_->installEventFilter(this);
      viewer_->addWidget(pdfView_);
    }
    // Set before the onPdfStatus call below, which returns at once unless a PDF is shown.
    shown_ = Shown::pdf;
    viewer_->setCurrentWidget(pdfView_);
    // load() may have reached Ready or Error before shown_ said pdf, and that signal was then
    // ignored. This call catches up with it.
    onPdfStatus();
    return;
  }
  // The type is not consulted here: what the decoder accepts is shown, and anything else gives the
  // error label.
  const std::optional<QImage> image = decodeAttachmentImage(bytes->view());
  if (!image) {
    showError();
    return;
  }
  // The member is declared as a plain QGraphicsView, but the constructor always puts a
  // ZoomableImageView there, so the cast holds.
  static_cast<ZoomableImageView*>(imageView_)->setImage(*image);
  shown_ = Shown::image;
  viewer_->setCurrentWidget(imageView_);
}

QCoro::Task<> showFileviewScreen(QWidget* context, FileviewScreen* screen) {
  Navigator* navigator = Navigator::of(context);
  if (navigator == nullptr) {
    // The caller has handed the screen over, and without a navigator nothing else would delete it.
    // The task then completes at once.
    delete screen;
    co_return;
  }
  co_await navigator->push(screen);
}

}  // namespace ostrel

#include "moc_fileview_screen.cpp"
