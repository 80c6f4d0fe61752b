#include "host/tour_hook.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "tests/support/qt_wait.h"

namespace ostrel::host {
namespace {

// A field the tour types into is a named frame around a line edit; the tour
// waits for its keyboard and checks what it typed arrived.
TEST(TourHook, EditAnswersWhetherANamedFieldHasTheKeyboardAndItsLength) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  QLineEdit* inner[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto* frame = new QWidget;
    frame->setObjectName(i == 0 ? "password" : "password-confirm");
    inner[i] = new QLineEdit(frame);
    column->addWidget(frame);
  }
  auto* bare = new QLineEdit;
  bare->setObjectName("plain");
  column->addWidget(bare);
  auto* hidden = new QLineEdit;
  hidden->setObjectName("hidden");
  column->addWidget(hidden);
  hidden->hide();
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const TourHook hook(&window, QString());

  inner[0]->setFocus();
  inner[0]->setText("s3cret");
  testing::processPendingEvents();
  const std::pair<QString, QString> cases[] = {
      {"edit password", "1 6"}, {"edit password-confirm", "0 0"}, {"edit plain", "0 0"},
      {"edit hidden", "none"},  {"edit nothing", "none"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(hook.answer(request), expected) << request.toStdString();

  inner[1]->setFocus();
  inner[1]->setText("ab");
  testing::processPendingEvents();
  EXPECT_EQ(hook.answer("edit password"), "0 6");
  EXPECT_EQ(hook.answer("edit password-confirm"), "1 2");
  // Never the text itself.
  EXPECT_FALSE(hook.answer("edit password").contains("s3cret"));
}

// The tour reads every text and glyph of its pictures: each is listed with
// its kind (which floor it is held to) and where it is; what lies under an
// overlay is not shown, and a secret field never gives its text.
TEST(TourHook, TextsListsWhatAPictureShowsWithItsKind) {
  QWidget window;
  window.resize(400, 400);
  auto* column = new QVBoxLayout(&window);
  auto* body = new QLabel("Body text");
  body->setObjectName("body");
  auto* heading = new QLabel("Heading");
  heading->setObjectName("heading");
  heading->setStyleSheet("font-size: 26px;");
  auto* secret = new QLineEdit;
  secret->setObjectName("secret");
  secret->setEchoMode(QLineEdit::Password);
  secret->setText("s3cret");
  auto* empty = new QLineEdit;
  empty->setObjectName("empty");
  empty->setPlaceholderText("Search");
  auto* icon = new QPushButton;
  icon->setObjectName("menuButton");
  icon->setIcon(QIcon(QPixmap(16, 16)));
  // Switches drawn as their own picture: only the chosen state is held.
  QAbstractButton* switches[2] = {};
  for (int i = 0; i < 2; ++i) {
    switches[i] = new QCheckBox;
    switches[i]->setObjectName(i == 0 ? "switchOn" : "switchOff");
    switches[i]->setCheckable(true);
    switches[i]->setChecked(i == 0);
    switches[i]->setMinimumSize(40, 24);
  }
  auto* off = new QPushButton("Off");
  off->setObjectName("offButton");
  off->setEnabled(false);
  auto* bar = new QWidget;
  bar->setObjectName("filterBar");
  auto* row = new QHBoxLayout(bar);
  for (const char* name : {"All", "Locked"}) {
    auto* segment = new QPushButton(name);
    segment->setObjectName(name);
    segment->setCheckable(true);
    segment->setChecked(QByteArray(name) == "All");
    row->addWidget(segment);
  }
  // A label mostly scrolled out of its box shows a sliver of its text.
  auto* box = new QWidget;
  box->setFixedHeight(20);
  auto* sliver = new QLabel("Scrolled away", box);
  sliver->setObjectName("sliver");
  sliver->setGeometry(0, 14, 200, 20);
  auto* under = new QLabel("Under the scrim");
  under->setObjectName("under");
  // In a pane of its own, as the window's overlays are not.
  auto* pane = new QWidget;
  auto* paneRow = new QHBoxLayout(pane);
  paneRow->setContentsMargins(0, 0, 0, 0);
  auto* toasted = new QLabel("A tab under a toast's end");
  toasted->setObjectName("toasted");
  paneRow->addWidget(toasted);
  for (QWidget* w : std::initializer_list<QWidget*>{body, heading, secret, empty, icon, switches[0], switches[1], off,
                                                    bar, box, under, pane})
    column->addWidget(w);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  testing::processPendingEvents();
  auto* scrim = new QWidget(&window);
  scrim->setGeometry(under->geometry().adjusted(-2, -2, 2, 2));
  scrim->show();
  // An overlay over one end only: its colours would be read as the text's.
  auto* toast = new QWidget(&window);
  toast->setAutoFillBackground(true);
  const QRect toastedRect(toasted->mapTo(&window, QPoint()), toasted->size());
  toast->setGeometry(toastedRect.right() - 30, toastedRect.y() - 4, 60, toastedRect.height() + 8);
  toast->show();
  testing::processPendingEvents();
  const TourHook hook(&window, QString());

  QStringList lines = hook.answer("texts").split(u'\n');
  const auto line = [&](const QString& name) {
    for (const QString& l : lines)
      if (l.section(u'\t', 0, 0).endsWith(u' ' + name)) return l;
    return QString();
  };
  const std::pair<const char*, const char*> kinds[] = {
      {"body", "text"},        {"heading", "large"}, {"secret", "text"}, {"empty", "placeholder"},
      {"menuButton", "glyph"}, {"All", "segment"},   {"Locked", "text"}, {"switchOn", "glyph"},
  };
  for (const auto& [name, kind] : kinds)
    EXPECT_TRUE(line(name).startsWith(QString(kind) + u' ')) << name << ": " << line(name).toStdString();
  EXPECT_TRUE(line("secret").endsWith("\t(hidden text)"));
  EXPECT_TRUE(line("empty").endsWith("\tSearch"));
  // The chosen segment gives its bar after its own place.
  const QStringList segment = line("All").section(u'\t', 0, 0).split(u' ');
  ASSERT_EQ(segment.size(), 10);
  const QRect barRect(bar->mapToGlobal(QPoint()), bar->size());
  EXPECT_EQ(segment.mid(5, 4).join(u' '),
            QStringLiteral("%1 %2 %3 %4").arg(barRect.x()).arg(barRect.y()).arg(barRect.width()).arg(barRect.height()));
  EXPECT_TRUE(line("offButton").isEmpty()) << "a disabled control is not held to the floors";
  EXPECT_TRUE(line("under").isEmpty()) << "covered, it does not show";
  EXPECT_TRUE(line("toasted").isEmpty()) << "an overlay over its end puts its colours in the box";
  EXPECT_FALSE(line("body").isEmpty());
  EXPECT_TRUE(line("switchOff").isEmpty()) << "an unchosen switch is not held to the floors";
  EXPECT_TRUE(line("sliver").isEmpty()) << "a sliver of a text is not a text to read";
  EXPECT_FALSE(hook.answer("texts").contains("s3cret"));
}

}  // namespace
}  // namespace ostrel::host
