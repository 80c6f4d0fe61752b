/*
 * Tests how attachments are decoded, sized and shown. Generated pictures and PDFs, some cut short
 * or claiming false sizes, go first to the decoding and zoom functions on their own. The later
 * tests store such bytes in a real vault, list them as file entries and open the viewer on that
 * list. Files must be attached before the viewer is opened, since it takes the list at
 * construction. PDFs may finish loading on a later turn of the event loop, so those checks wait
 * for the shown state.
 */
#include "app/item/files/fileview_screen.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/item/files/attachment_preview.h"
#include "core/utils/files.h"
#include "core/vault/vault.h"
#include "tests/core/vault/vault_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/screenshot.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::waitUntil;

// The inner scope matters: the painter is destroyed first and then the writer, which completes the
// PDF in the buffer. Returning from inside it could hand out an unfinished document.
QByteArray pdfBytes(int pages = 1) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    painter.setFont(QFont("Sans", 28));
    for (int page = 0; page < pages; ++page) {
      // The writer starts with a page already open, so only the later pages ask for a new one.
      if (page > 0) writer.newPage();
      const QString text = page == 0 ? QStringLiteral("Boarding pass") : QStringLiteral("Page %1").arg(page + 1);
      painter.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, text);
      painter.fillRect(QRect(writer.width() / 4, writer.height() / 2, writer.width() / 2, writer.height() / 6),
                       QColor(0x6092FF));
    }
  }
  return out;
}

// A PDF of empty pages of the given sizes in points, written by hand, since
// the PDF writer keeps page sizes within what printers take.
QByteArray pdfOfPageSizes(const std::vector<QSizeF>& pages) {
  QByteArray out = "%PDF-1.4\n";
  std::vector<qsizetype> offsets;
  // Appends one numbered object and notes where it starts. The number is the count of offsets so
  // far, so the order of calls fixes the ids: 1 is the catalog, 2 the page tree, and pages start
  // at 3.
  const auto object = [&](const QByteArray& body) {
    offsets.push_back(out.size());
    out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  QByteArray kids;
  // Refers to pages that are not written yet, relying on them being the next objects. Two pages
  // give "3 0 R 4 0 R ".
  for (std::size_t i = 0; i < pages.size(); ++i) kids += QByteArray::number(3 + i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
  for (const QSizeF& page : pages) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width()) + " " +
           QByteArray::number(page.height()) + "] >>");
  }
  // Taken before the table is appended, because the end of the file has to point at the table's
  // first byte.
  const qsizetype xref = out.size();
  // The table counts the free entry 0 as well: two pages make four objects, so it says 5, and so
  // does /Size in the trailer.
  out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, which is why the offset is padded to ten digits and a
  // space stands before the line break.
  for (const qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

// What the PDF view derives from a zoom: each page's size in device pixels.
struct RenderedPages {
  double widest = 0;       // laid-out pixels
  double totalHeight = 0;  // laid-out pixels
  double largestSide = 0;  // device pixels
  double largestArea = 0;  // device pixels
};

// Sums up a whole document at one zoom. An A4 page of 595 x 842 points, at 96/72 pixels per point
// and a zoom of about 0.958, lays out 760 wide and about 1075 high. The ratio affects only the
// device values, so at ratio 2 the width stays 760 while the bitmap is 1520 wide.
RenderedPages renderedAt(const std::vector<QSizeF>& pages, double zoom, double pixelsPerPoint, double ratio) {
  RenderedPages out;
  for (const QSizeF& page : pages) {
    const QSizeF laidOut = page * pixelsPerPoint * zoom;
    out.widest = std::max(out.widest, laidOut.width());
    out.totalHeight += laidOut.height();
    const QSizeF device = laidOut * ratio;
    out.largestSide = std::max({out.largestSide, device.width(), device.height()});
    out.largestArea = std::max(out.largestArea, device.width() * device.height());
  }
  return out;
}

QByteArray imageBytes(const char* format, QSize size = {320, 200}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(0x1976D2));
  QPainter painter(&image);
  painter.fillRect(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2), Qt::white);
  // Painting has to end before the image is saved, or the encoder would read a picture that is
  // still being drawn on.
  painter.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

// The checksum PNG uses for its chunks, computed bit by bit without a table. The mask in the inner
// loop is all ones when the low bit is set and zero otherwise, which replaces a branch.
std::uint32_t crc32(const QByteArray& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    // The cast keeps a byte above 0x7F from being extended with its sign, which would disturb the
    // upper 24 bits.
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBigEndian(QByteArray& data, qsizetype at, std::uint32_t value) {
  // Writes the highest byte first: 16385, or 0x4001, becomes 00 00 40 01. The four bytes must
  // already exist, as nothing is inserted.
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A real small PNG whose header claims another size, its checksum fixed so
// the header itself is valid.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray png = imageBytes("PNG", {4, 4});
  // An 8-byte signature, 4 bytes of length and 4 of chunk type put the width at 16, the height at
  // 20 and the checksum at 29. The checksum covers both sizes, so it has to be written last.
  putBigEndian(png, 16, width);
  putBigEndian(png, 20, height);
  putBigEndian(png, 29, crc32(png.mid(12, 17)));  // "IHDR" and its 13 bytes
  return png;
}

// A BMP header that claims the size; no pixels follow.
QByteArray bmpClaiming(std::int32_t width, std::int32_t height) {
  QByteArray bmp = imageBytes("BMP", {2, 2});
  for (int i = 0; i < 4; ++i) {
    // BMP stores its sizes with the lowest byte first, unlike PNG: 30000, or 0x7530, becomes 30 75
    // 00 00.
    bmp[18 + i] = static_cast<char>((width >> (8 * i)) & 0xFF);
    bmp[22 + i] = static_cast<char>((height >> (8 * i)) & 0xFF);
  }
  return bmp;
}

// Only points into the array, so the bytes must outlive the view and stay unmodified while it is
// in use.
ByteView view(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

TEST(AttachmentPreviewTest, DecodesOnlyWholePicturesOfAllowedSize) {
  struct Case {
    const char* what;
    QByteArray bytes;
    bool decodes;
  };
  const QByteArray png = imageBytes("PNG");
  const QByteArray jpeg = imageBytes("JPG");
  // The cuts hit different stages: 40 bytes of a PNG still contain the complete header chunk,
  // which ends at byte 33, so the size can be read but the pixels are missing. The claimed sizes
  // are extreme on both sides or, as in 16385 x 1, on one side with a small area.
  const Case cases[] = {
      {"png", png, true},
      {"jpeg", jpeg, true},
      {"png cut in half", png.left(png.size() / 2), false},
      {"png cut after the header", png.left(40), false},
      {"jpeg cut in half", jpeg.left(jpeg.size() / 2), false},
      {"png claiming 100000 x 100000", pngClaiming(100000, 100000), false},
      {"png claiming 16385 x 1", pngClaiming(16385, 1), false},
      {"bmp claiming 30000 x 30000", bmpClaiming(30000, 30000), false},
      {"pdf", pdfBytes(), false},
      {"text", QByteArray("not a picture"), false},
      {"nothing", QByteArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeAttachmentImage(view(c.bytes)).has_value(), c.decodes);
  }
}

// Two limits act together: the longest side is allowed with a height of 4096 but not with itself,
// so the area decides there. One pixel past the side limit fails even at a height of 1, and empty
// sizes are refused.
TEST(AttachmentPreviewTest, TheSizeRuleBoundsEachSideAndTheArea) {
  EXPECT_TRUE(attachmentImageSizeAllowed({kAttachmentImageMaxSide, 4096}));
  EXPECT_TRUE(attachmentImageSizeAllowed({8192, 8192}));
  EXPECT_FALSE(attachmentImageSizeAllowed({kAttachmentImageMaxSide + 1, 1}));
  EXPECT_FALSE(attachmentImageSizeAllowed({1, kAttachmentImageMaxSide + 1}));
  EXPECT_FALSE(attachmentImageSizeAllowed({kAttachmentImageMaxSide, kAttachmentImageMaxSide}));
  EXPECT_FALSE(attachmentImageSizeAllowed({0, 10}));
  EXPECT_FALSE(attachmentImageSizeAllowed({}));
}

TEST(AttachmentPreviewTest, PdfPagesFitTheWidthButNeverRenderBeyondTheCaps) {
  // A screen of 96 dots per inch over the 72 points per inch of PDF.
  constexpr double kPixelsPerPoint = 96.0 / 72.0;
  const QSizeF a4(595, 842);
  const QSizeF a5(420, 595);
  struct Case {
    const char* what;
    std::vector<QSizeF> pages;
    double width;
    double ratio;
    bool fitsWidth;
  };
  // The widest page sets the zoom unless a cap asks for less. A sliver 1 point wide fitted to 760
  // would be almost 11 million pixels high, so it stays narrower. A strip of 2 x 8000 beside an A4
  // page is scaled by the A4 width and ends about 10200 high, so the fit holds.
  const Case cases[] = {
      {"an A4 page", {a4}, 760, 1, true},
      {"A5 then A4: the widest fills the width", {a5, a4}, 760, 1, true},
      {"a page 14400 points square", {{14400, 14400}}, 760, 1, true},
      {"a banner 14400 points wide and 1 high", {{14400, 1}}, 760, 2, true},
      {"an A4 page in a very wide window at ratio 2", {a4}, 3800, 2, false},
      {"a sliver 1 point wide and 14400 high", {{1, 14400}}, 760, 1, false},
      {"a tall strip beside an A4 page", {{2, 8000}, a4}, 760, 1, true},
      {"a page of 1e30 points", {{1e30, 1e30}}, 760, 1, true},
      {"a hundred thousand tall pages", std::vector<QSizeF>(100000, {595, 14400}), 760, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double zoom = attachmentPdfZoom(c.pages, c.width, kPixelsPerPoint, c.ratio);
    // Asserted first because the sizes computed from a zoom that is zero or not finite would tell
    // nothing.
    ASSERT_TRUE(std::isfinite(zoom) && zoom > 0);
    const RenderedPages shown = renderedAt(c.pages, zoom, kPixelsPerPoint, c.ratio);
    // The caps hold for each case, fitted or not. Only the width differs: it either meets the
    // target or must stay strictly below it, so a zoom that overshoots fails both ways.
    EXPECT_LE(shown.largestSide, kAttachmentPdfPageMaxSide);
    EXPECT_LE(shown.largestArea, kAttachmentPdfPageMaxPixels);
    EXPECT_LE(shown.totalHeight, kAttachmentPdfMaxDocumentHeight);
    if (c.fitsWidth) {
      EXPECT_NEAR(shown.widest, c.width, 0.01);
    } else {
      EXPECT_LT(shown.widest, c.width);
    }
  }
}

// One bad page refuses the whole document, and so does an empty list. A page of zero size is
// accepted next to a normal one.
TEST(AttachmentPreviewTest, PdfPagesWithoutAUsableSizeAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(attachmentPdfPagesUsable({{595, 842}, {0, 0}}));
  EXPECT_FALSE(attachmentPdfPagesUsable({}));
  EXPECT_FALSE(attachmentPdfPagesUsable({{595, 842}, {nan, 842}}));
  EXPECT_FALSE(attachmentPdfPagesUsable({{inf, 842}}));
  EXPECT_FALSE(attachmentPdfPagesUsable({{595, -1}}));
}

// The viewer over a real vault whose attachments are sealed files.
class FileviewScreenTest : public testing::TempDirTest {
 protected:
  // The base class runs first, as the vault is created under its directory. The raw pointer is
  // taken before ownership moves to the vault list.
  void SetUp() override {
    TempDirTest::SetUp();
    auto owned = std::make_unique<Vault>(services->vaultContext());
    owned->create(dir() / "Vaults" / "work.ostrel", "pw");
    vault = owned.get();
    services->controller().openVaultList().openVault(std::move(owned));
  }
  // The screen was built on the vault, so the window that holds it goes before the vault is
  // closed, and the base class is torn down after both.
  void TearDown() override {
    window.reset();
    services->controller().openVaultList().closeVaults();
    TempDirTest::TearDown();
  }

  // The vault picks the stored name, which the entry must repeat for the viewer to find the file.
  // A failed assertion here leaves only this helper, so the calling test would go on without the
  // entry.
  void attach(const std::string& title, const std::string& type, const QByteArray& bytes) {
    const std::optional<std::string> name = vault->addFileBytes(view(bytes));
    ASSERT_TRUE(name);
    addEntry(*name, title, type);
  }
  // Adds only the list entry, which lets a test name files that were never stored through the
  // vault.
  void addEntry(const std::string& name, const std::string& title, const std::string& type) {
    files.push_back(json::object{{"name", name}, {"title", title}, {"type", type}});
  }

  // Replaces the window, so a screen from an earlier call is gone and older pointers to it are
  // invalid. The services are attached to the window before the screen is created.
  FileviewScreen* open(int start, const QString& language = "en", QSize size = {800, 700}) {
    window = std::make_unique<testing::UiTestWindow>(size, language);
    services->attachTo(window->window.get());
    std::vector<VaultFileWrapper> wrappers;
    for (json::object& entry : files) wrappers.emplace_back(entry);
    screen = new FileviewScreen(*vault, "Trip to Lyon", wrappers, start,
                                ScreenNavTrail({"Items", "Trip to Lyon", "pass.pdf"}));
    window->navigator->push(screen);
    processPendingEvents();
    return screen;
  }

  testing::TestServices services;
  // Not owned: it stays valid only while the vault list keeps the vault open.
  Vault* vault = nullptr;
  std::vector<json::object> files;
  std::unique_ptr<testing::UiTestWindow> window;
  FileviewScreen* screen = nullptr;
};

TEST_F(FileviewScreenTest, ShowsPdfsAsPagesAndOtherTypesAsPictures) {
  attach("Boarding pass", "pdf", pdfBytes(3));
  attach("Passport", "png", imageBytes("PNG", {480, 300}));
  attach("Shouting", "PDF", imageBytes("PNG"));  // the type is compared exactly
  attach("  ", "png", imageBytes("PNG"));
  open(0);
  EXPECT_EQ(screen->heading()->text(), "Boarding pass");
  // Loading a PDF may take several turns of the event loop, while the pictures further down are
  // checked straight after the click.
  ASSERT_TRUE(waitUntil([&] { return screen->shown() == FileviewScreen::Shown::pdf; }));
  EXPECT_TRUE(screen->pdfView()->isVisible());
  EXPECT_EQ(screen->pdfView()->document()->pageCount(), 3);
  EXPECT_EQ(screen->pdfView()->pageMode(), QPdfView::PageMode::MultiPage);
  // Fitted to the width: the page takes most of the view, never more.
  const double pageWidth = screen->pdfView()->document()->pagePointSize(0).width() * screen->pdfView()->zoomFactor() *
                           QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
  // The lower bound catches a page left at its natural size or shrunk too far, the upper one a
  // page that would need sideways scrolling.
  EXPECT_GT(pageWidth, screen->pdfView()->viewport()->width() * 0.9);
  EXPECT_LE(pageWidth, screen->pdfView()->viewport()->width());
  testing::saveScreenshot(window->window.get(), "fileview_pdf_en");

  screen->nextButton()->click();
  EXPECT_EQ(screen->heading()->text(), "Passport");
  EXPECT_EQ(screen->shown(), FileviewScreen::Shown::image);
  EXPECT_TRUE(screen->imageView()->isVisible());
  testing::saveScreenshot(window->window.get(), "fileview_image_en");

  screen->nextButton()->click();
  EXPECT_EQ(screen->shown(), FileviewScreen::Shown::image);
  // A blank title is shown as "file".
  screen->nextButton()->click();
  EXPECT_EQ(screen->heading()->text(), "file");
  EXPECT_EQ(screen->shown(), FileviewScreen::Shown::image);
}

TEST_F(FileviewScreenTest, APdfPageOfAnOddShapeIsRenderedWithinTheCaps) {
  // A till receipt 2 points wide and 14400 high: fitted to the width it would
  // ask for a bitmap of gigabytes.
  attach("Receipt", "pdf", pdfOfPageSizes({{2, 14400}, {595, 842}}));
  open(0);
  ASSERT_TRUE(waitUntil([&] { return screen->shown() == FileviewScreen::Shown::pdf; }));
  QPdfDocument* document = screen->pdfView()->document();
  ASSERT_EQ(document->pageCount(), 2);
  std::vector<QSizeF> pages{document->pagePointSize(0), document->pagePointSize(1)};
  // Proves that the extreme shape, 7200 times as high as wide, survived loading; otherwise the
  // checks below would pass on harmless pages.
  EXPECT_GT(pages[0].height() / pages[0].width(), 1000);
  const RenderedPages shown =
      renderedAt(pages, screen->pdfView()->zoomFactor(), QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0,
                 screen->pdfView()->devicePixelRatioF());
  EXPECT_LE(shown.largestSide, kAttachmentPdfPageMaxSide);
  EXPECT_LE(shown.largestArea, kAttachmentPdfPageMaxPixels);
  // The bitmaps the view asks for when it paints stay within those bounds;
  // narrowing the window fits the pages again and paints them anew.
  auto* renderer = screen->pdfView()->findChild<QPdfPageRenderer*>();
  ASSERT_NE(renderer, nullptr);
  // Filled by the connection below, so it has to be declared in this scope and outlive the waits
  // that deliver the signal.
  std::vector<QSize> rendered;
  QObject::connect(
      renderer, &QPdfPageRenderer::pageRendered, screen,
      [&](int, QSize size, const QImage&, QPdfDocumentRenderOptions, quint64) { rendered.push_back(size); });
  // Remembered before resizing, because a smaller zoom is the sign that the pages were fitted to
  // the narrower window.
  const double before = screen->pdfView()->zoomFactor();
  window->window->resize(500, 700);
  ASSERT_TRUE(waitUntil([&] { return screen->pdfView()->zoomFactor() < before; }));
  // Grabbing the viewport forces a paint, which makes the view request its page bitmaps.
  EXPECT_FALSE(screen->pdfView()->viewport()->grab().isNull());
  ASSERT_TRUE(waitUntil([&] { return !rendered.empty(); }));
  for (const QSize& size : rendered) {
    EXPECT_LE(std::max(size.width(), size.height()), kAttachmentPdfPageMaxSide);
    // Widened before multiplying, as the product of two int sides could overflow.
    EXPECT_LE(qint64(size.width()) * size.height(), kAttachmentPdfPageMaxPixels);
  }
}

TEST_F(FileviewScreenTest, PagingEnablesOnlyTheWaysThatLeadSomewhere) {
  for (int i = 0; i < 3; ++i) attach("Page " + std::to_string(i), "png", imageBytes("PNG"));
  struct Case {
    std::size_t count;
    int start;
    bool previous;
    bool next;
  };
  // The start index is clamped to the list: 9 of 3 files opens the last one, with only the way
  // back enabled. A single file has neither way.
  for (const Case& c : {Case{1, 0, false, false}, Case{3, 0, false, true}, Case{3, 1, true, true},
                        Case{3, 2, true, false}, Case{3, 9, true, false}}) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.start));
    // The three files are stored once; each case shortens the list for its own screen and then
    // puts the full list back.
    std::vector<json::object> all = files;
    files.resize(c.count);
    open(c.start);
    EXPECT_EQ(screen->previousButton()->isEnabled(), c.previous);
    EXPECT_EQ(screen->nextButton()->isEnabled(), c.next);
    files = all;
  }

  open(0);
  screen->nextButton()->click();
  screen->nextButton()->click();
  EXPECT_EQ(screen->currentIndex(), 2);
  EXPECT_EQ(screen->heading()->text(), "Page 2");
  screen->showNext();  // past the end: stays
  EXPECT_EQ(screen->currentIndex(), 2);
  screen->previousButton()->click();
  EXPECT_EQ(screen->heading()->text(), "Page 1");

  // Escape closes the screen without a question.
  QTest::keyClick(screen, Qt::Key_Escape);
  // Depth 1 is the root page alone; the open viewer made it 2.
  ASSERT_TRUE(waitUntil([&] { return window->navigator->depth() == 1; }));
}

TEST_F(FileviewScreenTest, DamagedOrRefusedAttachmentsShowTheReadErrorInsteadOfFailing) {
  const QByteArray pdf = pdfBytes();
  const QByteArray png = imageBytes("PNG");
  // Half a PDF loses its table and trailer at the end, while half a PNG keeps a valid header and
  // breaks off in the pixels.
  attach("Cut pdf", "pdf", pdf.left(pdf.size() / 2));
  attach("Cut png", "png", png.left(png.size() / 2));
  attach("Huge", "png", pngClaiming(200000, 200000));
  attach("Notes", "txt", QByteArray("just text"));
  // A sealed file lying one folder down: a name with a separator must not reach it.
  const std::optional<std::string> real = vault->addFileBytes(view(png));
  ASSERT_TRUE(real);
  const std::filesystem::path folder = vault->path();
  std::filesystem::create_directories(folder / "sub");
  // The copy is a properly sealed file, so only the separator in the name can be the reason for
  // refusing it.
  std::filesystem::copy_file(folder / *real, folder / "sub" / *real);
  addEntry("sub/" + *real, "Nested", "png");
  addEntry("../" + *real, "Climbing", "png");
  // Shaped like a stored name but with no file behind it.
  addEntry("QUFBQUFBQUFBQUFBQUFBQU", "Missing", "png");
  std::filesystem::path plain = folder / "PLAINPLAINPLAINPLAINPL";
  utils::writeFile(plain, view(png));  // not sealed under the vault's key
  addEntry(plain.filename().string(), "Unsealed", "png");

  open(0);
  // The first file is shown on opening, so paging starts with the second. Each failure must leave
  // the viewer able to move on to the next entry.
  for (int i = 0; i < screen->count(); ++i) {
    SCOPED_TRACE(screen->current().title);
    if (i > 0) screen->showNext();
    EXPECT_EQ(screen->currentIndex(), i);
    ASSERT_TRUE(waitUntil([&] { return screen->shown() == FileviewScreen::Shown::error; }));
    EXPECT_TRUE(screen->errorLabel()->isVisible());
    EXPECT_EQ(screen->errorLabel()->text(), "Could not read the selected file");
  }
}

TEST_F(FileviewScreenTest, AClosedVaultGivesTheReadErrorAndCloseLeavesTheScreen) {
  attach("Passport", "png", imageBytes("PNG"));
  attach("Visa", "png", imageBytes("PNG"));
  open(0);
  EXPECT_EQ(screen->shown(), FileviewScreen::Shown::image);
  EXPECT_EQ(screen->closeButton()->text(), "Close");
  services->controller().openVaultList().closeVaults();
  // Closing destroyed the vault this pointed to, so the pointer is cleared to keep later code from
  // using it.
  vault = nullptr;
  // The second file was not shown before, so the viewer has to turn to the closed vault for it and
  // must report the error.
  screen->showNext();
  EXPECT_EQ(screen->shown(), FileviewScreen::Shown::error);

  EXPECT_EQ(window->navigator->depth(), 2);
  QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return window->navigator->depth() == 1; }));
}

TEST_F(FileviewScreenTest, FrenchScreenshotsOfBothViewers) {
  attach("Carte d'embarquement", "pdf", pdfBytes());
  attach("Passeport", "jpg", imageBytes("JPG", {900, 600}));
  open(0, "fr");
  ASSERT_TRUE(waitUntil([&] { return screen->shown() == FileviewScreen::Shown::pdf; }));
  // Confirms that the language reached the screen before pictures of it are taken.
  EXPECT_EQ(screen->closeButton()->text(), "Fermer");
  testing::saveScreenshot(window->window.get(), "fileview_pdf_fr");
  // No wait is needed here, since a picture is shown within the call.
  screen->showNext();
  testing::saveScreenshot(window->window.get(), "fileview_image_fr");
}

}  // namespace
}  // namespace ostrel
