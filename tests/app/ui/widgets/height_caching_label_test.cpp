#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/widgets/height_caching_label.h"

namespace ostrel {
namespace {

constexpr int kNarrow = 80;
constexpr int kWide = 400;

// A label that has answered its height at both widths, then is changed: its
// next answers are those of a plain QLabel in the same state, never the
// remembered ones.
TEST(HeightCachingLabel, AnswersAsAPlainLabelAfterEachChangeToWhatItsHeightDependsOn) {
  struct Case {
    std::string what;
    std::function<void(QLabel&)> change;
  };
  const QString longText = QStringLiteral("several words that wrap onto more lines when the label is narrow");
  const std::vector<Case> cases{
      {"longer text", [&](QLabel& l) { l.setText(longText + QLatin1Char(' ') + longText); }},
      {"shorter text", [](QLabel& l) { l.setText(QStringLiteral("short")); }},
      {"rich text",
       [&](QLabel& l) {
         l.setTextFormat(Qt::RichText);
         l.setText(QStringLiteral("<p>") + longText + QStringLiteral("</p><p>") + longText + QStringLiteral("</p>"));
       }},
      {"larger font",
       [](QLabel& l) {
         QFont font = l.font();
         font.setPixelSize(30);
         l.setFont(font);
       }},
      {"no word wrap", [](QLabel& l) { l.setWordWrap(false); }},
      {"margin", [](QLabel& l) { l.setMargin(12); }},
      {"indent", [](QLabel& l) { l.setIndent(40); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(30, 10, 30, 10); }},
      {"frame",
       [](QLabel& l) {
         l.setFrameShape(QFrame::Box);
         l.setLineWidth(6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeightCachingLabel cached(longText);
    QLabel plain(longText);
    for (QLabel* l : {static_cast<QLabel*>(&cached), &plain}) l->setWordWrap(true);
    ASSERT_EQ(cached.heightForWidth(kNarrow), plain.heightForWidth(kNarrow));
    ASSERT_EQ(cached.heightForWidth(kWide), plain.heightForWidth(kWide));
    c.change(cached);
    c.change(plain);
    EXPECT_EQ(cached.heightForWidth(kNarrow), plain.heightForWidth(kNarrow));
    EXPECT_EQ(cached.heightForWidth(kWide), plain.heightForWidth(kWide));
  }
}

// More widths than it remembers: the oldest ones are asked again and still right.
TEST(HeightCachingLabel, AnswersRightForMoreWidthsThanItRemembers) {
  const QString text = QStringLiteral("a text long enough to take a different height at each of these widths");
  HeightCachingLabel cached(text);
  QLabel plain(text);
  cached.setWordWrap(true);
  plain.setWordWrap(true);
  for (int round = 0; round < 2; ++round)
    for (int width = 40; width <= 400; width += 40)
      EXPECT_EQ(cached.heightForWidth(width), plain.heightForWidth(width)) << "width " << width;
}

// Selection comes on when the pointer first enters, and taking it on does not
// change the label's height: a row under the pointer must not jump.
TEST(HeightCachingLabel, BecomesSelectableWhenThePointerEntersWithoutChangingItsHeight) {
  const QString text =
      QStringLiteral("user.name@example.org with a second line\nand a third, long enough to wrap at the narrow width");
  HeightCachingLabel label(text);
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setSelectableOnPointer(Qt::TextSelectableByMouse);
  EXPECT_FALSE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
  std::vector<int> before;
  for (int width : {kNarrow, 160, kWide}) before.push_back(label.heightForWidth(width));

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse);
  std::vector<int> after;
  for (int width : {kNarrow, 160, kWide}) after.push_back(label.heightForWidth(width));
  EXPECT_EQ(after, before);

  // And a plain selectable label agrees, so widths first asked after the
  // pointer came are no different.
  QLabel selectable(text);
  selectable.setTextFormat(Qt::PlainText);
  selectable.setWordWrap(true);
  selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(selectable.heightForWidth(std::vector<int>{kNarrow, 160, kWide}[i]), before[i]) << i;
}

}  // namespace
}  // namespace ostrel
