/*
 * Checks how typed text becomes a link and what happens when that link is opened. linkToOpen is
 * tested alone, on a table of inputs and expected URLs. openLink then runs in a test window
 * against a fixture whose desktop is a recorder, so no browser or mail program starts. The fixture
 * tests compare three outcomes: the returned bool, the URLs recorded and the toast on show.
 */
#include "app/ui/open_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/ui/widgets/ostrel_toast.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::UiTestWindow;

TEST(OpenLink, BuildsTheLinkAndOpensOnlyWebMailAndFileTransferSchemes) {
  struct Case {
    const char* text;
    const char* opened;  // "" = refused
  };
  const Case cases[] = {
      {"example.com/login", "http://example.com/login"},
      {"  example.com  ", "http://example.com"},
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"HTTPS://Example.com", "https://example.com"},
      {"ftp://files.example.com/x", "ftp://files.example.com/x"},
      {"ann@example.com", "mailto:ann@example.com"},
      // A URL holding an "@" stays a URL.
      {"https://ann@example.com/", "https://ann@example.com/"},
      {"javascript://alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"smb://server/share", ""},
      {"ssh://host", ""},
      {"https://", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(linkToOpen(QString::fromUtf8(c.text)).toString(), QString::fromUtf8(c.opened));
  }
}

struct OpenLinkFixture : ::testing::Test {
  void TearDown() override { hideOstrelToast(); }
  // The recorder lambda writes to opened and reads desktopOpens through the captured this. Both
  // are declared ahead of the services that hold the lambda, so they are built before them and
  // destroyed after them.
  std::vector<QString> opened;
  bool desktopOpens = true;
  // The services' desktop is this recorder.
  testing::TestServices services{AppServices::Options{.linkOpener = [this](const QUrl& url) {
    // Records before answering, so an attempt that the desktop turns down still counts as one.
    opened.push_back(url.toString());
    return desktopOpens;
  }}};
};

TEST_F(OpenLinkFixture, HandsAnAllowedLinkToTheDesktopWithoutAToast) {
  UiTestWindow w;
  EXPECT_TRUE(openLink(w.window.get(), QStringLiteral("example.com")));
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("http://example.com")});
  EXPECT_EQ(testing::shownToastText(), QString());
}

TEST_F(OpenLinkFixture, RefusedSchemeNeverReachesTheDesktopAndSaysSo) {
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    UiTestWindow w(QSize(800, 600), QString::fromLatin1(language));
    EXPECT_FALSE(openLink(w.window.get(), QStringLiteral("file:///etc/passwd")));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(testing::shownToastText(), QString::fromLatin1(language) == "fr"
                                             ? QStringLiteral("Ce lien ne peut pas être ouvert.")
                                             : QStringLiteral("This link cannot be opened."));
    // Without this the next language's check could read the message left by this round.
    hideOstrelToast();
  }
}

TEST_F(OpenLinkFixture, DesktopFailureIsReportedNotSwallowed) {
  UiTestWindow w;
  desktopOpens = false;
  EXPECT_FALSE(openLink(w.window.get(), QStringLiteral("https://example.com")));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(testing::shownToastText(), QStringLiteral("This link cannot be opened."));
}

}  // namespace
}  // namespace ostrel
