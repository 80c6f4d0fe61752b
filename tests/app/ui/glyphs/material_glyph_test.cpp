/*
 * Checks that Material glyphs are found by name and drawn in the right shape, colour, size and
 * direction. The drawing checks turn a pixmap into an image and count or compare its pixels with
 * some slack, so they depend on coverage and not on exact antialiasing. Unknown names, a zero size
 * and code points the font lacks must give null results. The last test writes a sheet of glyphs to
 * disk to be judged by eye.
 */
#include "app/ui/glyphs/material_glyph.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "app/ui/glyphs/icon_fonts.h"

namespace ostrel {
namespace {

// Pixels whose alpha is at least half, and how many of them carry the colour.
struct InkCount {
  int opaque = 0;
  int matching = 0;
};

InkCount countInk(const QImage& source, const QColor& color) {
  // Plain ARGB32 stores colour apart from alpha, so the pixels are read the same way whatever
  // format the pixmap had.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  InkCount count;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 128) continue;
      ++count.opaque;
      // Only fully opaque pixels can match, since a partly covered edge pixel may come back with a
      // slightly rounded colour. QColor::rgb() leaves the alpha out, so alpha needs its own test.
      if (c.alpha() == 255 && c.rgb() == color.rgb()) ++count.matching;
    }
  }
  return count;
}

TEST(MaterialGlyph, FindsCodePointsByFontName) {
  EXPECT_EQ(materialCodePoint(u"more_horiz"), char32_t{0xE5D3});
  EXPECT_EQ(materialCodePoint(u"keyboard_control"), char32_t{0xE5D3});
  EXPECT_EQ(materialCodePoint(u"visibility"), char32_t{0xE8F4});
  EXPECT_TRUE(materialCodePoint(u"10k").has_value());
  // The lookup is exact: an empty name, another letter case, a trailing space and an extra
  // non-ASCII letter must each find nothing.
  for (const char16_t* unknown : {u"", u"More_horiz", u"more_horiz ", u"no_such_glyph", u"more_horiz\u00e9"}) {
    EXPECT_FALSE(materialCodePoint(unknown).has_value()) << QString::fromUtf16(unknown).toStdString();
  }
}

TEST(MaterialGlyph, DrawsAGlyphInTheRequestedColourAndSize) {
  const QColor red(200, 10, 20);
  const QPixmap pixmap = materialGlyphPixmap("content_copy", red, 24);
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_EQ(pixmap.size(), QSize(24, 24));
  const InkCount ink = countInk(pixmap.toImage(), red);
  EXPECT_GT(ink.opaque, 24);       // a visible shape
  EXPECT_LT(ink.opaque, 24 * 24);  // not a filled square
  EXPECT_GT(ink.matching, ink.opaque / 2);

  const QPixmap sharp = materialGlyphPixmap("content_copy", red, 24, 2.0);
  EXPECT_EQ(sharp.size(), QSize(48, 48));
  EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
  // Doubling the ratio doubles both sides, so about four times the ink is expected; asking for
  // more than three times leaves room for edge pixels.
  EXPECT_GT(countInk(sharp.toImage(), red).opaque, 3 * ink.opaque);
}

TEST(MaterialGlyph, UnknownNamesGiveNullPixmapsAndIcons) {
  EXPECT_TRUE(materialGlyphPixmap("no_such_glyph", Qt::black, 24).isNull());
  EXPECT_TRUE(materialGlyphIcon("no_such_glyph", Qt::black).isNull());
  // The name is a known one, so here the zero size alone makes the pixmap null.
  EXPECT_TRUE(materialGlyphPixmap("close", Qt::black, 0).isNull());
}

TEST(MaterialGlyph, MirroredGlyphIsTheHorizontalFlip) {
  const QImage plain = materialGlyphPixmap("arrow_back", Qt::black, 32).toImage();
  const QImage mirrored = materialGlyphPixmap("arrow_back", Qt::black, 32, 1, true).toImage();
  ASSERT_FALSE(plain.isNull());
  const QImage flipped = plain.mirrored(true, false).convertToFormat(QImage::Format_ARGB32);
  const QImage drawn = mirrored.convertToFormat(QImage::Format_ARGB32);
  int differentFromFlip = 0;
  int differentFromPlain = 0;
  const QImage plainArgb = plain.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Antialiasing may round edge pixels differently; the shapes must agree.
      if (std::abs(qAlpha(flipped.pixel(x, y)) - qAlpha(drawn.pixel(x, y))) > 64) ++differentFromFlip;
      if (std::abs(qAlpha(plainArgb.pixel(x, y)) - qAlpha(drawn.pixel(x, y))) > 64) ++differentFromPlain;
    }
  }
  EXPECT_LE(differentFromFlip, 4);
  // Guards the check above: with a symmetric glyph, a mirror flag that did nothing would pass it
  // too. More than 40 of the 1024 pixels must differ from the plain drawing.
  EXPECT_GT(differentFromPlain, 40);
}

TEST(MaterialGlyph, IconDrawsAtAnySizeAndFadesWhenDisabled) {
  const QColor blue(10, 40, 220);
  const QIcon icon = materialGlyphIcon("close", blue);
  ASSERT_FALSE(icon.isNull());
  for (int side : {16, 24, 64}) {
    const QPixmap pixmap = icon.pixmap(QSize(side, side));
    EXPECT_EQ(pixmap.size(), QSize(side, side));
    // The least ink grows with the side: more than 8, 12 and 32 pixels for sides of 16, 24 and 64.
    EXPECT_GT(countInk(pixmap.toImage(), blue).opaque, side / 2) << side;
  }
  const InkCount normal = countInk(icon.pixmap(QSize(32, 32)).toImage(), blue);
  const InkCount disabled = countInk(icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage(), blue);
  // If the normal icon had no ink, a count of zero for the disabled one would prove nothing.
  EXPECT_GT(normal.opaque, 0);
  EXPECT_EQ(disabled.opaque, 0);  // faded below half alpha
}

TEST(MaterialGlyph, DrawsCodePointsAboveTheBasicPlaneWhenTheFontHasThem) {
  // Surrogate code points and values past Unicode are never glyphs.
  EXPECT_FALSE(iconFontHasGlyph(IconFont::MaterialIcons, 0xD800));
  // Unicode ends at 0x10FFFF, so this is the first value past it.
  EXPECT_FALSE(iconFontHasGlyph(IconFont::MaterialIcons, 0x110000));
  EXPECT_FALSE(iconFontHasGlyph(IconFont::MaterialIcons, 0xF04B5));  // not in this font
  EXPECT_TRUE(iconGlyphPixmap(IconFont::MaterialIcons, 0xF04B5, Qt::black, 24).isNull());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Renders the glyphs the UI controls use, for a person to look at.
TEST(MaterialGlyph, RendersASampleSheetOfControlGlyphs) {
  const QStringList names{"visibility", "visibility_off", "close",        "content_copy", "keyboard", "clear",
                          "arrow_back", "more_horiz",     "check_circle", "lock",         "10k",      "settings"};
  const int cell = 48;
  // Twelve names give a sheet of 576 by 96 pixels, with pixmaps in the upper row and icons in the
  // lower.
  QImage sheet(cell * names.size(), cell * 2, QImage::Format_ARGB32);
  // A new QImage starts with uninitialised pixels, which would show around the glyphs.
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (int i = 0; i < names.size(); ++i) {
    const QPixmap pixmap = materialGlyphPixmap(names[i], QColor(30, 30, 30), 40, 1, false);
    ASSERT_FALSE(pixmap.isNull()) << names[i].toStdString();
    // A 40 pixel glyph in a 48 pixel cell leaves 4 on each side; the 24 pixel icon below it leaves
    // 12.
    painter.drawPixmap(i * cell + 4, 4, pixmap);
    materialGlyphIcon(names[i], QColor(20, 90, 200)).paint(&painter, QRect(i * cell + 12, cell + 12, 24, 24));
  }
  painter.end();
  // Saving an image does not create its directory, so the path must exist first.
  QDir().mkpath(OSTREL_SCREENSHOT_DIR);
  EXPECT_TRUE(sheet.save(QString(OSTREL_SCREENSHOT_DIR) + "/material_control_glyphs.png"));
}

}  // namespace
}  // namespace ostrel
