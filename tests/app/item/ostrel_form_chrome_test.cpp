/*
 * Checks the tag chips and section card of the item form by showing real widgets, clicking at
 * chosen points and measuring their geometry. Events are processed after showing wherever
 * positions matter, because the layouts must have run before anything is clicked or measured.
 */
#include "app/item/form/ostrel_form_chrome.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QTest>

#include "app/item/form/item_extras_section_card.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

TEST(OstrelTagChip, CloseMarkCallsOnlyDelete) {
  int deletes = 0, taps = 0;
  // The first callback is the delete action and the second the tap.
  OstrelTagChip chip(
      "work", [&] { ++deletes; }, [&] { ++taps; });
  chip.show();
  testing::processPendingEvents();
  ASSERT_NE(chip.deleteButton(), nullptr);
  QTest::mouseClick(chip.deleteButton(), Qt::LeftButton);
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(taps, 0);
  // Four pixels in lies within the chip's left padding of 14, well clear of the close mark at the
  // other end.
  QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(4, chip.height() / 2));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(deletes, 1);
}

TEST(OstrelTagChip, PaddingFollowsTheDeleteAction) {
  OstrelTagChip plain("work");
  OstrelTagChip deletable("work", [] {});
  const QMargins plainMargins = plain.layout()->contentsMargins();
  const QMargins deletableMargins = deletable.layout()->contentsMargins();
  // Without a close mark the padding is even; with one, the right side shrinks from 14 to 6.
  EXPECT_EQ(plainMargins, QMargins(14, 4, 14, 4));
  EXPECT_EQ(plain.deleteButton(), nullptr);
  EXPECT_EQ(deletableMargins, QMargins(14, 4, 6, 4));
  // Without a tap action a click does nothing (and does not crash).
  plain.show();
  QTest::mouseClick(&plain, Qt::LeftButton);
}

TEST(OstrelTagChipWrap, EmptyListTakesNoRoomAndChipsWrapInOrder) {
  OstrelTagChipWrap empty(QStringList{});
  // A wrap without tags must not leave a blank strip in the form.
  EXPECT_EQ(empty.heightForWidth(300), 0);
  EXPECT_EQ(empty.sizeHint().height(), 0);

  QStringList tapped, deleted;
  QStringList tags;
  for (int i = 0; i < 12; ++i) tags << QString("tag number %1").arg(i);
  OstrelTagChipWrap wrap(
      tags, [&](const QString& t) { deleted << t; }, [&](const QString& t) { tapped << t; });
  // No parent layout sizes the wrap here, so it is given the height it asks for at this width.
  wrap.resize(220, wrap.heightForWidth(220));
  wrap.show();
  testing::processPendingEvents();
  const auto chips = wrap.chips();
  ASSERT_EQ(chips.size(), 12);
  const int oneLine = chips[0]->sizeHint().height();
  EXPECT_GT(wrap.heightForWidth(220), oneLine) << "many chips wrap onto further lines";
  for (int i = 1; i < chips.size(); ++i) {
    const QRect prev = chips[i - 1]->geometry(), cur = chips[i]->geometry();
    // QRect's right() is the last pixel inside, hence the extra 1: a chip covering 0 to 79 puts
    // the next one at 84.
    EXPECT_TRUE(cur.top() > prev.top() || (cur.top() == prev.top() && cur.left() == prev.right() + 1 + 4))
        << "chip " << i << " follows the previous one 4 px on, or starts a line";
    EXPECT_LE(cur.right(), 220);
  }
  // A point in the padding of the fourth chip, so the tap reports that chip's own text and no
  // other.
  QTest::mouseClick(chips[3], Qt::LeftButton, {}, QPoint(3, 3));
  QTest::mouseClick(chips[5]->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(tapped, QStringList{"tag number 3"});
  EXPECT_EQ(deleted, QStringList{"tag number 5"});
}

TEST(ItemExtrasSectionCard, ShowsItsTitleAndChildrenInOrder) {
  auto* first = new QLabel("first");
  auto* second = new QLabel("second");
  ItemExtrasSectionCard card("Files", {new ItemExtrasSectionRow(first), second});
  card.resize(300, card.sizeHint().height());
  card.show();
  testing::processPendingEvents();
  EXPECT_EQ(card.titleLabel()->text(), "Files");
  // The first label sits inside a row and the second does not, so their own y values have
  // different origins; mapping to the card makes them comparable.
  const auto top = [&](QWidget* w) { return w->mapTo(&card, QPoint(0, 0)).y(); };
  EXPECT_LT(top(card.titleLabel()), top(first));
  EXPECT_LT(top(first), top(second));
  // With the first label at 40 and 16 high, the second may start at 64 at the earliest.
  EXPECT_GE(top(second) - (top(first) + first->height()), 8) << "a row keeps 8 px below its child";
}

}  // namespace
}  // namespace ostrel
