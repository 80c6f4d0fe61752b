/*
 * Sends hand-made drag events to a widget and checks how its drop target answers: accepting or
 * ignoring them, fading a highlight in and out, and passing on the id of a dropped field. DropArea
 * bundles the widget, the target and the list of dropped ids. As in a real drag, enter comes
 * before move, leave or drop.
 */
#include "app/item/fields/field_drop_target.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>
#include <vector>

#include "app/item/field_edit_label_mode.h"
#include "tests/support/qt_wait.h"

namespace ostrel {
namespace {

// A widget taking field drags; it refuses field 7 and anything not a field.
struct DropArea {
  DropArea() {
    // Qt hands drag events to widgets that accept drops, so without this the target would see
    // none.
    widget.setAcceptDrops(true);
    // The drop callback holds this, so a DropArea must stay where it was built.
    target = new FieldDropTarget(
        &widget, 1.5,
        [](const QMimeData* mime, const QObject*) {
          const std::int64_t id = fieldIdFromMime(mime);
          return id >= 0 && id != 7;
        },
        [this](std::int64_t id) { dropped.push_back(id); });
  }
  bool enter(const QMimeData& mime) {
    // sendEvent returns after the widget has handled the event, so the accepted flag can be read
    // at once.
    QDragEnterEvent event(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
  }
  bool move(const QMimeData& mime) {
    QDragMoveEvent event(QPoint(6, 6), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
  }
  void leave() {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(&widget, &event);
  }
  bool drop(const QMimeData& mime) {
    QDropEvent event(QPointF(6, 6), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
    return event.isAccepted();
  }

  QWidget widget;
  FieldDropTarget* target = nullptr;
  std::vector<std::int64_t> dropped;
};

// The id is given as raw bytes so that a test can also pass text that is no number.
std::unique_ptr<QMimeData> fieldMime(const QByteArray& id) {
  auto mime = std::make_unique<QMimeData>();
  mime->setData(kFieldDragMimeType, id);
  return mime;
}

TEST(FieldDropTarget, HighlightsWhileAnAcceptedDragIsOverAndHandsOverTheDroppedField) {
  DropArea area;
  const auto field = fieldMime("3");
  ASSERT_TRUE(area.enter(*field));
  EXPECT_TRUE(area.target->highlighted());
  // highlighted() flips at once but the fade takes time, so the level is waited for; 1.5 is the
  // full level given to the constructor.
  EXPECT_TRUE(testing::waitUntil([&] { return area.target->highlight() == 1.5; })) << "fades in to full";
  EXPECT_TRUE(area.move(*field));
  area.leave();
  EXPECT_FALSE(area.target->highlighted());
  EXPECT_TRUE(testing::waitUntil([&] { return area.target->highlight() == 0.0; })) << "fades out";
  EXPECT_TRUE(area.dropped.empty());

  ASSERT_TRUE(area.enter(*field));
  EXPECT_TRUE(area.drop(*field));
  EXPECT_FALSE(area.target->highlighted()) << "a drop ends the hover";
  EXPECT_EQ(area.dropped, std::vector<std::int64_t>{3});
}

TEST(FieldDropTarget, RefusedDragsAreIgnoredWithoutHoverOrDrop) {
  struct Case {
    const char* what;
    std::unique_ptr<QMimeData> mime;
  };
  Case cases[] = {{"a field it refuses", fieldMime("7")},
                  {"not a field id", fieldMime("7x")},
                  {"no field at all", std::make_unique<QMimeData>()}};
  for (const Case& c : cases) {
    // A new area for each case keeps one case's hover or drops out of the next.
    DropArea area;
    EXPECT_FALSE(area.enter(*c.mime)) << c.what;
    EXPECT_FALSE(area.target->highlighted()) << c.what;
    EXPECT_FALSE(area.move(*c.mime)) << c.what;
    EXPECT_FALSE(area.drop(*c.mime)) << c.what;
    EXPECT_TRUE(area.dropped.empty()) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
