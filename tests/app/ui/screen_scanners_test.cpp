// The screen scanners other tests assert to find nothing: each is shown a
// widget built to hold the fault it looks for, so a scanner that stops seeing
// faults fails here instead of passing everywhere else.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_check_box.h"
#include "app/ui/widgets/ostrel_radio_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "tests/support/contrast_scan.h"
#include "tests/support/english_text_scan.h"
#include "tests/support/looks_scan.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;

// Text no widget holds: only its paint event draws it.
class HandPaintedText : public QWidget {
 public:
  // The minimum size keeps the layout from squeezing the widget down to nothing, which would leave
  // no area to paint.
  explicit HandPaintedText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setMinimumSize(200, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
    // A blank text drawn on purpose: the recorder is expected to leave it out.
    painter.drawText(QPoint(150, 20), QStringLiteral("   "));
  }

 private:
  QString text_;
};

// A page in `language` with a column to put the widgets under test in.
struct ScannedPage {
  // The language is installed on the root before any widget is added, so the widgets put in the
  // column find it through their parents.
  explicit ScannedPage(const QString& language = QStringLiteral("en"), QSize size = {320, 400}) {
    root.resize(size);
    AppLocalizations::install(&root, language);
    column = new QVBoxLayout(&root);
  }
  // Builds a W from the arguments and puts it in the column. The layout belongs to root, so root
  // becomes the widget's parent and owner, even when the widget was made with a null parent; the
  // returned pointer is valid as long as the page.
  template <class W, class... Args>
  W* add(Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)...);
    column->addWidget(widget);
    return widget;
  }
  // Handles the events that showing sets off, so widgets have their final geometry before a scan
  // measures them. Add widgets and set their properties first.
  void show() {
    root.show();
    processPendingEvents();
  }
  QWidget root;
  QVBoxLayout* column = nullptr;
};

TEST(ScreenScanners, TheDrawnTextRecorderHearsCustomPaintingAndChildrenButNoBlankText) {
  ScannedPage page;
  page.add<HandPaintedText>(QStringLiteral("Drawn by hand"), nullptr);
  page.add<QLabel>(QStringLiteral("A label"));
  page.add<QPushButton>(QStringLiteral("A button"));
  page.add<QLabel>(QStringLiteral("Hidden label"))->hide();
  page.show();
  // The recorder takes the place of a real paint device: rendering the root draws the whole
  // visible tree into it, and it keeps the texts it is asked to draw. That is how it learns of
  // text that no widget property reveals.
  testing::DrawnTextRecorder recorder(page.root.size());
  page.root.render(&recorder);
  const QStringList texts = recorder.texts();
  for (const char* shown : {"Drawn by hand", "A label", "A button"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown << " in " << texts.join(" | ").toStdString();
  EXPECT_FALSE(texts.contains(QStringLiteral("Hidden label")));
  // Fails if the three blanks drawn by HandPaintedText got through.
  for (const QString& text : texts) EXPECT_FALSE(text.trimmed().isEmpty()) << "a blank text was recorded";
}

TEST(ScreenScanners, TheCatalogueScanFindsTheOtherLanguageWhereverTheUserReadsIt) {
  const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
  const AppLocalizations& fr = AppLocalizations::lookup(QStringLiteral("fr"));
  // Both directions are tried with the same widgets: each case swaps the language the faults are
  // in with the page's own, and names the one to seek.
  const struct {
    const char* name;
    QString language;
    testing::EnglishCatalogueScan::Seek seek;
    const AppLocalizations& shown;   // the language the faults are in
    const AppLocalizations& spoken;  // the page's own, never reported
  } cases[] = {
      {"English on a French page", "fr", testing::EnglishCatalogueScan::Seek::english, en, fr},
      {"French on an English page", "en", testing::EnglishCatalogueScan::Seek::french, fr, en},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScannedPage page(c.language);
    page.add<HandPaintedText>(c.shown.backupCompleted(), nullptr);
    // The entry has a place for a name, here filled in. The scan has to recognise the entry behind
    // the finished text.
    page.add<QLabel>(c.shown.backupVaultTitle(QStringLiteral("Tax 2026")));
    // The ampersand marks the button's shortcut letter and is not part of the wording, so the
    // expected list holds the text without it.
    page.add<QPushButton>(QStringLiteral("&") + c.shown.backupAddLocation());
    page.add<QLineEdit>()->setPlaceholderText(c.shown.backupLocationsTitle());
    // The number itself is in no language; the fault is in the tool tip alone.
    page.add<QLabel>(QStringLiteral("42"))->setToolTip(c.shown.backupLocationUnreachable());
    // Neither this label nor the next may be reported: this one is in the page's own language, and
    // the next is hidden.
    page.add<QLabel>(c.spoken.backupStarted());
    page.add<QLabel>(c.shown.backupWrongPassword())->hide();
    page.show();
    // "key: text"; an entry of another screen may hold the same text first.
    QStringList found;
    // Keeps all that follows the first ": ", so a text that has a colon of its own stays whole:
    // "key: Done: 3" gives "Done: 3".
    for (const QString& line : testing::EnglishCatalogueScan(c.seek).findIn(&page.root))
      found << line.section(QStringLiteral(": "), 1);
    found.sort();
    QStringList expected{c.shown.backupAddLocation(), c.shown.backupCompleted(), c.shown.backupLocationUnreachable(),
                         c.shown.backupLocationsTitle(), c.shown.backupVaultTitle(QStringLiteral("Tax 2026"))};
    // Both lists are sorted, so the comparison does not depend on the order in which the scan
    // walks the page.
    expected.sort();
    EXPECT_EQ(found, expected) << found.join(" | ").toStdString();
  }
}

TEST(ScreenScanners, TheCatalogueScanMatchesWholeTextsOnly) {
  // The label holds a complete English entry with other words on both sides. A scan that searched
  // for entries inside texts would report it, and so would flag what users type themselves.
  const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
  ScannedPage page(QStringLiteral("fr"));
  // A user's own value that happens to hold an English text is not a fault.
  page.add<QLabel>(QStringLiteral("Notes: ") + en.backupCompleted() + QStringLiteral(" on Monday"));
  page.show();
  const QStringList found = testing::EnglishCatalogueScan().findIn(&page.root);
  EXPECT_TRUE(found.isEmpty()) << found.join(" | ").toStdString();
}

TEST(ScreenScanners, TheWrapScanReportsAWordWiderThanItsWrappingLabelOnly) {
  const QString longWord = QStringLiteral("Supercalifragilisticexpialidocious");
  ScannedPage page(QStringLiteral("en"), {160, 400});
  // The fixed width of 120 pixels lets the short words wrap at their spaces, while the long word
  // has no place to break and must be cut.
  const auto wrapped = [&](const QString& text) {
    auto* label = page.add<QLabel>(text);
    label->setWordWrap(true);
    label->setFixedWidth(120);
    return label;
  };
  wrapped(QStringLiteral("Short words wrap onto as many lines as they need"));
  wrapped(QStringLiteral("Look: ") + longWord);
  wrapped(QStringLiteral("<b>Rich</b> ") + longWord);  // rich text lays itself out
  // Would be cut as well, but is out of sight; the added ending would tell it apart if it were
  // reported.
  wrapped(longWord + QStringLiteral("Hidden"))->hide();
  page.add<QLabel>(longWord + longWord)->setFixedWidth(120);  // not wrapping: elided elsewhere
  page.show();
  const QStringList cut = testing::wordsCutInWrappedLabels(&page.root);
  // arg() fills in both places marked %1, so the one expected line names the cut word and then
  // quotes the label's full text: the word, then in "Look: " and the word again.
  EXPECT_EQ(cut, QStringList{QStringLiteral("%1 in \"Look: %1\"").arg(longWord)}) << cut.join(" | ").toStdString();
}

TEST(ScreenScanners, TheButtonScansReportPlatformButtonsByTheirNames) {
  ScannedPage page;
  // The kit's own box and radio button come first and must be missing from both lists, even though
  // they do the same job as the platform's.
  page.add<OstrelCheckBox>(QStringLiteral("Kit box"));
  page.add<OstrelRadioButton>(QStringLiteral("Kit radio"));
  page.add<QCheckBox>(QStringLiteral("Plain box"));
  // Has no text, so the report falls back to its object name.
  page.add<QCheckBox>()->setObjectName(QStringLiteral("namedBox"));
  page.add<QCheckBox>(QStringLiteral("Hidden box"))->hide();
  // The radio button put in here has neither text nor name, so it is reported under the name of
  // its parent.
  auto* holder = page.add<QWidget>();
  holder->setObjectName(QStringLiteral("radioHolder"));
  (new QVBoxLayout(holder))->addWidget(new QRadioButton());
  page.add<QCheckBox>(QStringLiteral("Box beside"));
  page.show();
  const QStringList boxes = testing::nativeCheckBoxesShown(&page.root);
  EXPECT_EQ(boxes, (QStringList{QStringLiteral("Plain box"), QStringLiteral("namedBox"), QStringLiteral("Box beside")}))
      << boxes.join(" | ").toStdString();
  // A single entry also shows that the kit's radio button was passed over.
  const QStringList radios = testing::nativeRadioButtonsShown(&page.root);
  EXPECT_EQ(radios, QStringList{QStringLiteral("radioHolder")}) << radios.join(" | ").toStdString();
}

// A page whose content fits shows no bar yet: the scan still reports the
// views that would scroll with the platform's arrowed bar, each way, and
// passes the kit's thin bars, a bar styled without arrows, bars turned off
// and views out of sight.
TEST(ScreenScanners, TheScrollBarScanFindsArrowedBarsBeforeTheyShow) {
  ScannedPage page;
  // The content is one short label and the area resizes it to fit, so no bar is needed and the
  // scan has to judge by what could appear.
  const auto area = [&](const char* name) {
    auto* scroll = page.add<QScrollArea>();
    scroll->setObjectName(QString::fromLatin1(name));
    scroll->setWidgetResizable(true);
    scroll->setWidget(new QLabel(QStringLiteral("Fits")));
    return scroll;
  };
  // Left entirely as the platform makes it, so it counts twice, once for each direction.
  area("platformBars");
  useThinScrollBars(area("kitBars"));
  QScrollArea* styled = area("styledWithoutArrows");
  // Turns one direction off so that only the vertical bar, styled next, is left to be judged.
  styled->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  styled->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { width: 12px; border-left: 6px solid transparent; }") +
      style::thinVerticalScrollBarQss());
  QScrollArea* off = area("barsOff");
  off->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  off->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area("outOfSight")->hide();
  auto* holder = page.add<QWidget>();
  // The edit inside has no name, so its line in the report starts with the holder's.
  holder->setObjectName(QStringLiteral("editHolder"));
  auto* edit = new QPlainTextEdit();
  // Leaves the vertical bar as the edit's only possible fault, which makes one line and not two.
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  (new QVBoxLayout(holder))->addWidget(edit);
  page.show();
  // The two scans differ: this one lists bars on show now, the next one those that would show if
  // the content grew. The page is empty for the first and has faults for the second.
  EXPECT_TRUE(testing::standardScrollBarsShown(&page.root).isEmpty()) << "nothing overflows";
  const QStringList found = testing::standardScrollBarsPossible(&page.root);
  // Two lines for platformBars and one for the edit. The size is asserted first because the checks
  // below index into the list.
  ASSERT_EQ(found.size(), 3) << found.join(" | ").toStdString();
  EXPECT_TRUE(found[0].startsWith("platformBars vertical (")) << found[0].toStdString();
  EXPECT_TRUE(found[1].startsWith("platformBars horizontal (")) << found[1].toStdString();
  EXPECT_TRUE(found[2].startsWith("editHolder vertical (")) << found[2].toStdString();
  // With the kit's bar in place the edit drops out of the report, leaving the two lines of
  // platformBars.
  useThinScrollBars(edit);
  EXPECT_EQ(testing::standardScrollBarsPossible(&page.root).size(), 2);
}

TEST(ScreenScanners, TheContrastScanChecksTheInkOfEmptyFieldsToo) {
  ScannedPage page;
  page.root.setStyleSheet(QStringLiteral("background: white;"));
  page.add<QLineEdit>()->setObjectName(QStringLiteral("readable"));
  auto* faint = page.add<QLineEdit>();
  faint->setObjectName(QStringLiteral("faint"));
  // By the WCAG formula #dddddd on white has a contrast of about 1.4 to 1, well below the 3.0
  // passed to the scan.
  faint->setStyleSheet(QStringLiteral("color: #dddddd; background: white;"));
  page.show();
  const QStringList found = testing::faintTextsShown(&page.root, 3.0);
  ASSERT_EQ(found.size(), 1) << found.join(" | ").toStdString();
  // The field is empty, so there is no text to quote. The report puts "(typed text)" in its place,
  // for what a user would type in that colour.
  EXPECT_TRUE(found.front().startsWith(QStringLiteral("faint \"(typed text)\""))) << found.front().toStdString();
}

// Placeholders and icon glyphs are read too: a placeholder as pale as its
// field and a glyph as pale as its page are reported, whether a label shows
// it, a button carries it as its icon or a widget paints it; a readable one
// and a many-coloured picture are not.
TEST(ScreenScanners, TheContrastScanReadsPlaceholdersAndIconGlyphs) {
  ScannedPage page;
  page.root.setStyleSheet(QStringLiteral("background: white;"));
  const auto field = [&](const char* name, const QColor& placeholder) {
    auto* edit = page.add<QLineEdit>();
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(QStringLiteral("Peer IP address"));
    // Changes the placeholder's colour alone, in a copy of the palette that is then set back, so
    // the field's normal ink stays readable and cannot cause a report of its own.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, placeholder);
    edit->setPalette(palette);
  };
  // On white, F4F4F4 has a contrast of about 1.1 and 555555 of about 7.5, so the two fall clearly
  // on either side of 3.0.
  field("palePlaceholder", QColor(0xF4, 0xF4, 0xF4));
  field("readablePlaceholder", QColor(0x55, 0x55, 0x55));
  // Draws a bar of one colour on a transparent ground, so the page shows through around it and the
  // scan has to compare the ink with what lies behind the picture.
  const auto glyph = [](const QColor& ink) {
    QPixmap picture(16, 16);
    // A new pixmap's contents are undefined, so it is made transparent before anything is drawn on
    // it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(6, 2, 4, 12), ink);
    return picture;
  };
  const auto labelled = [&](const char* name, const QColor& ink) {
    auto* label = page.add<QLabel>();
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(glyph(ink));
  };
  // About 1.2 on white for this one and 12.6 for the next, again far from the limit on both sides.
  labelled("paleLabelGlyph", QColor(0xEE, 0xEE, 0xEE));
  labelled("readableLabelGlyph", QColor(0x33, 0x33, 0x33));
  auto* button = page.add<QPushButton>();
  button->setObjectName(QStringLiteral("paleButtonIcon"));
  // Without a border and with a white ground, the icon stands on a known colour and not on the
  // platform's button shading.
  button->setStyleSheet(QStringLiteral("border: none; background: white;"));
  button->setIcon(QIcon(glyph(QColor(0xF0, 0xF0, 0xF0))));
  // The same pale glyph with a red strip across its top four rows. Most of the glyph is still as
  // pale as the one reported on the button, so only the second colour can be what exempts it.
  QPixmap badge = glyph(QColor(0xF0, 0xF0, 0xF0));
  {
    QPainter painter(&badge);
    // The scope around this painter ends it before the pixmap is handed to the label.
    painter.fillRect(QRect(0, 0, 16, 4), Qt::red);
  }
  page.add<QLabel>()->setObjectName(QStringLiteral("colouredPicture"));
  page.root.findChild<QLabel*>(QStringLiteral("colouredPicture"))->setPixmap(badge);
  page.show();
  const QStringList found = testing::faintTextsShown(&page.root, 3.0);
  // Counts the lines and does not just look for one, so a fault reported twice fails as surely as
  // one that is missed.
  const auto reported = [&](const QString& start) {
    return std::count_if(found.begin(), found.end(), [&](const QString& line) { return line.startsWith(start); });
  };
  // An expected count of 0 stands for a readable or many-coloured case that must stay out of the
  // report. The pixmaps have no text to quote, so their lines read "(icon)".
  const struct {
    const char* start;
    long count;
  } expected[] = {{"palePlaceholder \"Peer IP address\"", 1}, {"readablePlaceholder \"Peer", 0},
                  {"paleLabelGlyph \"(icon)\"", 1},           {"readableLabelGlyph", 0},
                  {"paleButtonIcon \"(icon)\"", 1},           {"colouredPicture", 0}};
  for (const auto& e : expected)
    EXPECT_EQ(reported(QString::fromLatin1(e.start)), e.count) << e.start << ": " << found.join(" | ").toStdString();
}

}  // namespace
}  // namespace ostrel
