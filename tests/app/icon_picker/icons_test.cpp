/*
 * Checks the icon catalogue, its lookup by title, and the painting of its glyphs. The catalogue is
 * one shared list with a Font Awesome section followed by a Material section, and several tests
 * first find the index where the second begins and then apply separate naming and code point rules
 * to each side. The drawing tests render glyphs into small images and compare ink counts or whole
 * images, so a wrong font shows up as a wrong shape. The widget tests check class, size, colour
 * and mirroring through grabbed images.
 */
#include "app/icon_picker/icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <set>

namespace ostrel {
namespace {

// Gives the length of the first section as well as the start of the second. With no Material entry
// it returns the list size, so loops up to it still stay in range.
qsizetype firstMaterialIndex() {
  const QList<ExampleIcon>& icons = awesomeIcons();
  for (qsizetype i = 0; i < icons.size(); ++i) {
    if (icons[i].iconData().kind() == IconGlyphKind::Material) return i;
  }
  return icons.size();
}

// Counts pixels that are at least half opaque, so the faint outer edge left by antialiasing adds
// nothing. Colour plays no part.
int inkPixels(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0;
  return count;
}

// Mirroring follows the argument alone; the flag stored in the glyph is not consulted here. Black
// ink on a clear ground leaves only the shape to compare.
QImage drawn(const IconGlyph& glyph, int side = 32, bool mirrored = false) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so without this fill the ink counts and image
  // comparisons would be random.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintIconGlyph(painter, QRectF(0, 0, side, side), glyph.font, glyph.codePoint, Qt::black, mirrored);
  painter.end();
  return image;
}

TEST(IconCatalogue, HasTheFontAwesomeSectionThenTheMaterialSectionInOrder) {
  const QList<ExampleIcon>& icons = awesomeIcons();
  const qsizetype split = firstMaterialIndex();

  // Font Awesome: every free icon of the pinned release, once per style.
  int solid = 0, regular = 0, brands = 0;
  for (qsizetype i = 0; i < split; ++i) {
    switch (icons[i].iconData().font) {
      case IconFont::FontAwesomeSolid:
        ++solid;
        break;
      case IconFont::FontAwesomeRegular:
        ++regular;
        break;
      case IconFont::FontAwesomeBrands:
        ++brands;
        break;
      // Counted nowhere on purpose: an entry with this font but another kind would make the sum of
      // the three counts fall short of the split.
      case IconFont::MaterialIcons:
        break;
    }
  }
  EXPECT_EQ(regular, 168);
  EXPECT_EQ(solid, 1385);
  EXPECT_EQ(brands, 484);
  // The three counts add up to 2037, which is therefore also the index of the first Material
  // entry.
  EXPECT_EQ(split, solid + regular + brands);
  EXPECT_EQ(icons.front().title(), "zero");
  EXPECT_EQ(icons[split - 1].title(), "zhihu");

  // Material: exactly the listed titles in the listed order, nothing after them.
  QFile list(QStringLiteral(OSTREL_TEST_DATA_DIR "/../tools/icons/material_titles.txt"));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  // SkipEmptyParts drops the empty string that a closing newline would otherwise add to the
  // titles.
  const QStringList titles = QString::fromLatin1(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(titles.size(), 2099);
  // Must stop the test on failure, because the loop below indexes the catalogue by position in the
  // title file. The expected total is 2037 + 2099 = 4136.
  ASSERT_EQ(icons.size(), split + 2099);
  for (qsizetype i = 0; i < titles.size(); ++i) {
    ASSERT_EQ(icons[split + i].title(), titles[i]) << "at Material index " << i;
    ASSERT_EQ(icons[split + i].iconData().kind(), IconGlyphKind::Material) << i;
  }
  // These titles are spelled out here so that a change made alike to the title file and the
  // catalogue is still noticed at both ends.
  const QStringList head{"how_to_reg",   "photo_camera", "hearing_disabled",
                         "group_remove", "raw_on",       "pause_circle_filled"};
  for (qsizetype i = 0; i < head.size(); ++i) EXPECT_EQ(icons[split + i].title(), head[i]);
  const QStringList tail{"drag_indicator", "screen_rotation", "gif", "mark_unread_chat_alt"};
  for (qsizetype i = 0; i < tail.size(); ++i) EXPECT_EQ(icons[icons.size() - 4 + i].title(), tail[i]);
}

TEST(IconCatalogue, FontAwesomeSectionFollowsTheNamingAndOrderRules) {
  const QList<ExampleIcon>& icons = awesomeIcons();
  // Names that start with a number come first although their titles spell it out: fortyTwoGroup
  // and fiveHundredPx stand before "a", and the digits run by value, not alphabetically.
  const QStringList start{"zero",          "one",           "two",   "three",          "four",
                          "five",          "six",           "seven", "eight",          "nine",
                          "fortyTwoGroup", "fiveHundredPx", "a",     "accessibleIcon", "accusoft"};
  for (qsizetype i = 0; i < start.size(); ++i) EXPECT_EQ(icons[i].title(), start[i]) << i;

  // A plain scan, since the lookup by name returns an entry and not its position. The -1 is
  // written as a qsizetype because both returns of the lambda must deduce the same type.
  auto indexOf = [&](const QString& title) {
    for (qsizetype i = 0; i < icons.size(); ++i)
      if (icons[i].title() == title) return i;
    return qsizetype{-1};
  };
  // Solid directly before regular; digits inside names compare as characters.
  EXPECT_EQ(indexOf("solidBell") + 1, indexOf("bell"));
  // Compared as characters, "2" sorts before "6", so D20 precedes D6; comparing by number would
  // reverse them.
  EXPECT_LT(indexOf("diceD20"), indexOf("diceD6"));
  for (const char* title :
       {"arrowDownAZ", "bloggerB", "moneyBill1Wave", "arrowDown19", "css3", "stopwatch20", "xTwitter", "threads"}) {
    EXPECT_GE(indexOf(title), 0) << title;
  }
  // The ASCII code points belong to the solid digit, letter and symbol icons.
  EXPECT_EQ(awesomeExampleIconByName("a")->iconData(), (IconGlyph{IconFont::FontAwesomeSolid, 0x41, false}));

  const qsizetype split = firstMaterialIndex();
  const QRegularExpression camel(QStringLiteral("^[a-z][A-Za-z0-9]*$"));
  // The key pairs font with code point, because one code point may appear in several styles but
  // only once within each font.
  QSet<QPair<int, uint>> seen;
  // As a font may hold a code point only once, the count for a code point equals the number of
  // fonts that list it.
  QMap<uint, int> familiesPerCodePoint;
  for (qsizetype i = 0; i < split; ++i) {
    const IconGlyph& glyph = icons[i].iconData();
    EXPECT_TRUE(camel.match(icons[i].title()).hasMatch()) << icons[i].title().toStdString();
    EXPECT_FALSE(glyph.mirrored);
    EXPECT_GE(glyph.codePoint, char32_t{0x21});
    EXPECT_LE(glyph.codePoint, char32_t{0xF8FF});
    // Together with the two bounds above, this leaves the ranges 0x21 to 0x7F and 0xE000 to
    // 0xF8FF. The digit zero at 0x30 passes by the first, camera at 0xF030 by the second.
    EXPECT_TRUE(glyph.codePoint >= 0xE000 || glyph.codePoint < 0x80) << icons[i].title().toStdString();
    const QPair<int, uint> key{static_cast<int>(glyph.font), static_cast<uint>(glyph.codePoint)};
    EXPECT_FALSE(seen.contains(key)) << icons[i].title().toStdString();
    seen.insert(key);
    ++familiesPerCodePoint[static_cast<uint>(glyph.codePoint)];
  }
  QList<uint> inAllThree;
  for (auto it = familiesPerCodePoint.cbegin(); it != familiesPerCodePoint.cend(); ++it)
    if (it.value() == 3) inAllThree << it.key();
  // Must be fatal, since front() on an empty list is undefined.
  ASSERT_EQ(inAllThree.size(), 1);
  const ExampleIcon* solidFa = awesomeExampleIconByName("solidFontAwesome");
  ASSERT_NE(solidFa, nullptr);
  EXPECT_EQ(static_cast<uint>(solidFa->iconData().codePoint), inAllThree.front());
}

TEST(IconCatalogue, MaterialSectionHasItsTitlesMirroringAndAliases) {
  const QList<ExampleIcon>& icons = awesomeIcons();
  const qsizetype split = firstMaterialIndex();
  const QRegularExpression snake(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
  int mirrored = 0;
  QMap<uint, QStringList> byCodePoint;
  QSet<QString> titles;
  for (qsizetype i = 0; i < icons.size(); ++i) {
    const QString& title = icons[i].title();
    // Checked before Font Awesome entries are skipped, so titles must be unique across both
    // sections. Lookup by title depends on that, as it can return only one entry.
    EXPECT_FALSE(titles.contains(title)) << title.toStdString();
    titles.insert(title);
    if (i < split) continue;
    // The pattern wants a letter or digit after each underscore, which the trailing one here does
    // not have.
    if (title != "class_") {
      EXPECT_TRUE(snake.match(title).hasMatch()) << title.toStdString();
    }
    const IconGlyph& glyph = icons[i].iconData();
    EXPECT_EQ(glyph.fontFamily(), "MaterialIcons");
    EXPECT_GE(glyph.codePoint, char32_t{0xE000});
    EXPECT_TRUE(iconFontHasGlyph(IconFont::MaterialIcons, glyph.codePoint)) << title.toStdString();
    mirrored += glyph.mirrored ? 1 : 0;
    byCodePoint[static_cast<uint>(glyph.codePoint)] << title;
  }
  EXPECT_EQ(mirrored, 72);
  int shared = 0;
  // Counts code points carried by exactly two titles. The 45 are the 44 pairs listed below plus
  // trending_flat and trending_neutral, which are kept apart because their glyphs are not equal.
  for (const QStringList& names : byCodePoint) shared += names.size() == 2 ? 1 : 0;
  EXPECT_EQ(shared, 45);

  const std::pair<const char*, const char*> aliases[] = {
      {"more_horiz", "keyboard_control"},
      {"content_cut", "cut"},
      {"exposure_minus_1", "exposure_neg_1"},
      {"airplanemode_active", "airplanemode_on"},
      {"chat_bubble_outline", "messenger_outline"},
      {"directions_ferry", "directions_boat"},
      {"favorite_outline", "favorite_border"},
      {"perm_contact_calendar", "perm_contact_cal"},
      {"bookmark_border", "bookmark_outline"},
      {"radio_button_checked", "radio_button_on"},
      {"do_not_disturb_alt", "dnd_forwardslash"},
      {"notifications_active", "notifications_on"},
      {"library_music", "my_library_music"},
      {"graphic_eq", "multitrack_audio"},
      {"confirmation_number", "confirmation_num"},
      {"video_collection", "video_library"},
      {"now_wallpaper", "wallpaper"},
      {"format_underline", "format_underlined"},
      {"highlight_off", "highlight_remove"},
      {"settings_display", "settings_brightness"},
      {"airplanemode_inactive", "airplanemode_off"},
      {"perm_device_info", "perm_device_information"},
      {"directions_railway", "directions_train"},
      {"no_luggage", "leave_bags_at_home"},
      {"enhance_photo_translate", "camera_enhance"},
      {"play_circle_fill", "play_circle_filled"},
      {"quick_contacts_mail", "contact_mail"},
      {"panorama_fisheye", "panorama_fish_eye"},
      {"local_print_shop", "local_printshop"},
      {"radio_button_unchecked", "radio_button_off"},
      {"widgets", "now_widgets"},
      {"view_comfortable", "view_comfy"},
      {"my_library_books", "library_books"},
      {"local_dining", "local_restaurant"},
      {"contact_phone", "quick_contacts_dialer"},
      {"chat_bubble", "messenger"},
      {"exposure_neg_2", "exposure_minus_2"},
      {"my_library_add", "library_add"},
      {"swap_vert_circle", "swap_vertical_circle"},
      {"invert_colors_on", "invert_colors"},
      {"location_history", "person_pin"},
      {"local_activity", "local_attraction"},
      {"system_update_tv", "system_update_alt"},
      {"fluorescent", "flourescent"},
  };
  for (const auto& [a, b] : aliases) {
    const ExampleIcon* first = awesomeExampleIconByName(a);
    const ExampleIcon* second = awesomeExampleIconByName(b);
    ASSERT_TRUE(first && second) << a << " / " << b;
    // Full glyph equality, so both names must agree on font and mirroring as well as on the code
    // point.
    EXPECT_EQ(first->iconData(), second->iconData()) << a << " / " << b;
  }
  const ExampleIcon* flat = awesomeExampleIconByName("trending_flat");
  const ExampleIcon* neutral = awesomeExampleIconByName("trending_neutral");
  ASSERT_TRUE(flat && neutral);
  EXPECT_EQ(flat->iconData().codePoint, neutral->iconData().codePoint);
  EXPECT_TRUE(flat->iconData().mirrored);
  EXPECT_FALSE(neutral->iconData().mirrored);
  // The two differ in the mirrored flag alone, which shows that glyph comparison includes it.
  EXPECT_NE(flat->iconData(), neutral->iconData());
}

// Lookup neither trims nor folds case: "trashCan" is found, while "trashcan", "TrashCan" and the
// form with a leading blank are not. The solid prefix does not tell the font by itself, as "vault"
// is solid without it.
TEST(IconCatalogue, LooksUpTitlesExactly) {
  struct Case {
    const char* name;
    bool found;
    // Ignored for names that are not expected to be found.
    IconFont font;
  };
  const Case cases[] = {
      {"", false, {}},
      {"TrashCan", false, {}},
      {"trashcan", false, {}},
      {" trashCan", false, {}},
      {"trashCan", true, IconFont::FontAwesomeRegular},
      {"solidTrashCan", true, IconFont::FontAwesomeSolid},
      {"vault", true, IconFont::FontAwesomeSolid},
      {"tag", true, IconFont::FontAwesomeSolid},
      {"camera", true, IconFont::FontAwesomeRegular},
      {"solidCamera", false, {}},
      {"lock", true, IconFont::FontAwesomeSolid},
      {"key", true, IconFont::FontAwesomeSolid},
      {"class_", true, IconFont::MaterialIcons},
      {"class", false, {}},
      {"six_ft_apart", true, IconFont::MaterialIcons},
      {"6_ft_apart", false, {}},
      {"mark_unread_chat_alt", true, IconFont::MaterialIcons},
      {"no_such_icon", false, {}},
  };
  for (const Case& c : cases) {
    const ExampleIcon* icon = awesomeExampleIconByName(QString::fromLatin1(c.name));
    // Stops the test on a mismatch, so a name that should exist is never dereferenced as null.
    ASSERT_EQ(icon != nullptr, c.found) << '"' << c.name << '"';
    if (!icon) continue;
    EXPECT_EQ(icon->title(), QString::fromLatin1(c.name));
    EXPECT_EQ(icon->iconData().font, c.font) << c.name;
  }
  EXPECT_EQ(awesomeExampleIconByName("trashCan")->iconData().codePoint,
            awesomeExampleIconByName("solidTrashCan")->iconData().codePoint);

  const IconGlyph fa[] = {awesomeExampleIconByName("solidFontAwesome")->iconData(),
                          awesomeExampleIconByName("fontAwesome")->iconData(),
                          awesomeExampleIconByName("brandsFontAwesome")->iconData()};
  EXPECT_EQ(fa[0].codePoint, fa[1].codePoint);
  EXPECT_EQ(fa[1].codePoint, fa[2].codePoint);
  EXPECT_EQ(fa[0].fontFamily(), "FontAwesomeSolid");
  EXPECT_EQ(fa[1].fontFamily(), "FontAwesomeRegular");
  EXPECT_EQ(fa[2].fontFamily(), "FontAwesomeBrands");
  EXPECT_EQ(awesomeExampleIconByName("more_horiz")->iconData(),
            awesomeExampleIconByName("keyboard_control")->iconData());
}

// Other code keeps pointers to entries, as the lookup by name returns them, so the list must stay
// at one address. The lookup between the reads shows that it does not cause a second build either.
TEST(IconCatalogue, IsBuiltOnceAndSharedByEveryRead) {
  const QList<ExampleIcon>* first = &awesomeIcons();
  const QList<ExampleIcon>* second = &awesomeIcons();
  awesomeExampleIconByName("zhihu");
  EXPECT_EQ(first, second);
  EXPECT_EQ(detail::awesomeIconsBuildCount(), 1);
}

TEST(ExampleIcon, ComparesHashesAndPrintsByGlyphAndTitle) {
  const ExampleIcon& zero = *awesomeExampleIconByName("zero");
  const ExampleIcon& zhihu = *awesomeExampleIconByName("zhihu");
  // The first letters are equal, so "e" against "h" decides.
  EXPECT_LT(zero.compareTo(zhihu), 0);
  EXPECT_GT(zhihu.compareTo(zero), 0);
  EXPECT_EQ(zero.compareTo(zero), 0);
  // Code-unit order: digits, upper case, "_", lower case.
  const IconGlyph g{IconFont::MaterialIcons, 0xE000, false};
  // Both sides share one glyph, which leaves the title to decide. The code units are 0x39 for "9",
  // 0x5A for "Z", 0x5F for "_" and 0x61 for "a".
  EXPECT_LT(ExampleIcon(g, "a9").compareTo(ExampleIcon(g, "aZ")), 0);
  EXPECT_LT(ExampleIcon(g, "aZ").compareTo(ExampleIcon(g, "a_")), 0);
  EXPECT_LT(ExampleIcon(g, "a_").compareTo(ExampleIcon(g, "aa")), 0);

  // Built separately from the catalogue entry, so the equality below cannot rest on a shared
  // address.
  const ExampleIcon copy(zero.iconData(), zero.title());
  EXPECT_EQ(copy, zero);
  EXPECT_EQ(copy.hashCode(), zero.hashCode());
  EXPECT_EQ(zero.hashCode(), qHash(zero.iconData()) ^ qHash(zero.title()));
  // Each of the three differs from the real entry in one part only: the title, then the font, then
  // the mirrored flag.
  EXPECT_NE(ExampleIcon(zero.iconData(), "other"), zero);
  EXPECT_NE(ExampleIcon(IconGlyph{IconFont::FontAwesomeRegular, 0x30, false}, "zero"), zero);
  EXPECT_NE(ExampleIcon(IconGlyph{IconFont::FontAwesomeSolid, 0x30, true}, "zero"), zero);

  // The code point is padded to five upper-case hex digits, so 0x30 prints as 00030 and 0xE5C4 as
  // 0E5C4. The word "mirrored" appears only when the flag is set.
  EXPECT_EQ(zero.toString(), "IconDefinition{iconData: IconData(U+00030, FontAwesomeSolid), title: zero}");
  EXPECT_EQ(awesomeExampleIconByName("arrow_back")->toString(),
            "IconDefinition{iconData: IconData(U+0E5C4, MaterialIcons, mirrored), title: arrow_back}");
}

TEST(IconCatalogue, EveryEntryDrawsAGlyph) {
  // The free regular font lacks a few glyphs the catalogue lists as regular; those
  // are drawn from the solid font. Everything else has its glyph in its own font.
  QStringList regularFromSolid;
  for (const ExampleIcon& icon : awesomeIcons()) {
    const IconGlyph& glyph = icon.iconData();
    if (iconFontHasGlyph(glyph.font, glyph.codePoint)) continue;
    if (glyph.font == IconFont::FontAwesomeRegular && iconFontHasGlyph(IconFont::FontAwesomeSolid, glyph.codePoint)) {
      regularFromSolid << icon.title();
    } else {
      // Not fatal, so a single run names every entry without a glyph.
      ADD_FAILURE() << "no glyph for " << icon.title().toStdString();
    }
  }
  // The exact list, in catalogue order: one more gap in the regular font fails here even though
  // the solid font could fill it.
  EXPECT_EQ(regularFromSolid, (QStringList{"camera", "cloud", "headphones", "house", "truck"}));
  const QImage fallback = drawn(awesomeExampleIconByName("camera")->iconData());
  // Needed before the comparison below, because two blank images would be equal too.
  EXPECT_GT(inkPixels(fallback), 50);
  EXPECT_EQ(fallback, drawn(IconGlyph{IconFont::FontAwesomeSolid, 0xF030, false}));
}

TEST(IconCatalogue, DrawsGlyphsOfEveryFontAsDistinctShapes) {
  // Solid and regular share one family name: each must come from its own file.
  const QImage solidBell = drawn(awesomeExampleIconByName("solidBell")->iconData());
  const QImage regularBell = drawn(awesomeExampleIconByName("bell")->iconData());
  // The solid bell is filled and the regular one is an outline. If both came from one file the
  // counts would be equal, and the margin of 50 pixels would fail.
  EXPECT_GT(inkPixels(solidBell), inkPixels(regularBell) + 50);

  const char* samples[] = {"zero",          "a",
                           "vault",         "tag",
                           "solidTrashCan", "trashCan",
                           "bell",          "fontAwesome",
                           "github",        "brandsFontAwesome",
                           "xTwitter",      "fiveHundredPx",
                           "how_to_reg",    "class_",
                           "mascot",        "six_ft_apart",
                           "onetwothree",   "mark_unread_chat_alt"};
  for (const char* title : samples) {
    const ExampleIcon* icon = awesomeExampleIconByName(title);
    ASSERT_NE(icon, nullptr) << title;
    const int ink = inkPixels(drawn(icon->iconData()));
    EXPECT_GT(ink, 20) << title;
    // A blank image fails the lower bound, and a square inked all over, 32 * 32 = 1024 pixels,
    // fails this one.
    EXPECT_LT(ink, 32 * 32) << title;
  }
}

TEST(IconWidget, IsTheControlOfTheGlyphsKindWithColourAndSize) {
  const QColor green(20, 160, 60);
  auto fa = awesomeIconWidgetByName("vault", green, 40);
  ASSERT_NE(fa, nullptr);
  // qobject_cast tests the runtime class, so this checks which kind of control was created and not
  // just that there is one.
  EXPECT_NE(qobject_cast<FontAwesomeIconWidget*>(fa.get()), nullptr);
  EXPECT_EQ(fa->glyph(), awesomeExampleIconByName("vault")->iconData());
  EXPECT_EQ(fa->color(), green);
  EXPECT_EQ(fa->sizeHint(), QSize(40, 40));

  auto material = awesomeIconWidgetByName("how_to_reg", green, 18);
  ASSERT_NE(material, nullptr);
  EXPECT_NE(qobject_cast<MaterialIconWidget*>(material.get()), nullptr);
  EXPECT_EQ(material->sizeHint(), QSize(18, 18));

  EXPECT_EQ(awesomeIconWidgetByName("", green), nullptr);
  EXPECT_EQ(awesomeIconWidgetByName("Vault", green, 40), nullptr);

  // Without a size the control follows the style's icon size.
  QWidget parent;
  auto themed = awesomeIconWidgetByName("tag", green, std::nullopt, &parent);
  ASSERT_NE(themed, nullptr);
  // The control itself is passed along because a style may answer differently for different
  // widgets.
  const int styleSize = parent.style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, themed.get());
  EXPECT_EQ(themed->iconSize(), styleSize);
  EXPECT_EQ(themed->sizeHint(), QSize(styleSize, styleSize));

  // The widget is never laid out or shown, so it needs its size set before it is grabbed.
  fa->resize(fa->sizeHint());
  const QImage shown = fa->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int greenPixels = 0;
  // Only exact matches count. Antialiased edge pixels blend with the background and are left out,
  // so more than 100 pixels of pure colour are required.
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) greenPixels += shown.pixelColor(x, y) == green ? 1 : 0;
  EXPECT_GT(greenPixels, 100);
}

TEST(IconWidget, MirrorsMarkedMaterialGlyphsInRightToLeftLayouts) {
  // Builds a new widget for each call, so the two directions compared share no state.
  auto render = [](const char* title, Qt::LayoutDirection direction) {
    auto widget = awesomeIconWidgetByName(title, Qt::black, 32);
    widget->setLayoutDirection(direction);
    widget->resize(32, 32);
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  EXPECT_NE(render("arrow_back", Qt::LeftToRight), render("arrow_back", Qt::RightToLeft));
  // This pair shares one code point, so only the mirrored flag can explain why trending_neutral
  // stays the same while trending_flat changes.
  EXPECT_EQ(render("trending_neutral", Qt::LeftToRight), render("trending_neutral", Qt::RightToLeft));
  EXPECT_NE(render("trending_flat", Qt::LeftToRight), render("trending_flat", Qt::RightToLeft));
  EXPECT_EQ(render("arrowLeft", Qt::LeftToRight), render("arrowLeft", Qt::RightToLeft));
}

// A sheet of every 16th entry and the forced titles, for a person to look at.
TEST(IconCatalogue, RendersASampleSheet) {
  QList<const ExampleIcon*> shown;
  for (const char* title : {"trashCan", "solidTrashCan", "vault", "tag", "solidFontAwesome", "fontAwesome",
                            "brandsFontAwesome", "camera", "cloud", "house", "truck", "headphones", "mascot"}) {
    shown << awesomeExampleIconByName(title);
  }
  const QList<ExampleIcon>& icons = awesomeIcons();
  // The pointers stay valid because awesomeIcons() returns a reference to the shared list. With
  // 4136 entries this adds 259 to the 13 named ones.
  for (qsizetype i = 0; i < icons.size(); i += 16) shown << &icons[i];
  const int columns = 24, cell = 36;
  // Integer division rounded up, so a partly filled last row gets its space: 272 icons give (272 +
  // 23) / 24 = 12 rows.
  const int rows = static_cast<int>((shown.size() + columns - 1) / columns);
  QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (qsizetype i = 0; i < shown.size(); ++i) {
    // The remainder picks the column and the integer quotient the row, with a margin of 4 on each
    // side. Index 25 lands in column 1, row 1, so its 28 pixel square starts at (40, 40).
    const QRectF rect((i % columns) * cell + 4, (i / columns) * cell + 4, cell - 8, cell - 8);
    // Material glyphs are blue and the others black, so the two sections can be told apart on the
    // sheet.
    const QColor color = shown[i]->iconData().kind() == IconGlyphKind::Material ? QColor(20, 90, 200) : Qt::black;
    paintIconGlyph(painter, rect, shown[i]->iconData().font, shown[i]->iconData().codePoint, color);
  }
  painter.end();
  // QImage::save does not create missing folders, so the directory has to exist first.
  QDir().mkpath(OSTREL_SCREENSHOT_DIR);
  EXPECT_TRUE(sheet.save(QString(OSTREL_SCREENSHOT_DIR) + "/icon_catalogue_sample.png"));
}

}  // namespace
}  // namespace ostrel
