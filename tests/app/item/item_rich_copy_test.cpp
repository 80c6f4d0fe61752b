/*
 * Turns items into an HTML form and a plain-text form and checks both, then checks where a copy of
 * them lands. The first tests compare whole strings from buildItemClipboardContent; the later ones
 * call copyItemAsRichText and wait for its outcome. The answer of the host decides that outcome:
 * on success the Qt clipboard is left alone, while with no host or no handler the plain text is
 * put there. The fixture attaches the services to a window and takes toast and host away after
 * each test.
 */
#include "app/item/item_rich_copy.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/ui/widgets/ostrel_toast.h"
#include "app/utils/clipboard.h"
#include "channels/messenger_hub.h"
#include "channels/method_channel.h"
#include "core/controllers/controller.h"
#include "core/vault/wrappers/item_wrapper.h"
#include "tests/support/hub_app_end.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_services.h"
#include "tests/support/ui_test_window.h"

namespace ostrel {
namespace {

using testing::processPendingEvents;
using testing::UiTestWindow;
using testing::waitUntil;

// item() writes this pair into the maps it makes, and the revealed value in
// RowsBlocksAndFallbackNames is registered under the same pair, so the builder finds it only while
// the two agree.
constexpr std::int64_t kCopyVault = 77;
constexpr std::int64_t kCopyItem = 5;

json::object field(std::int64_t id, std::string_view label, json::value value, bool protectedField = false,
                   bool hidden = false) {
  return {{"id", id},
          {"label", label},
          {"value", std::move(value)},
          {"passwordProtected", protectedField},
          {"hidden", hidden}};
}

// The extra keys are written last, so an id or vault id given there would replace the default one.
json::object item(json::object extra) {
  json::object out{{"id", kCopyItem}, {"_vault_id", kCopyVault}};
  for (auto& [key, value] : extra) out[key] = value;
  return out;
}

using testing::HubAppEnd;

class ItemRichCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { services->attachTo(w.window.get()); }
  // Runs while the window and the services still exist, because members are destroyed only after
  // TearDown(); the events left over from a test are handled here for that reason.
  void TearDown() override {
    hideOstrelToast();
    services->setHost(nullptr, {});
    processPendingEvents();
  }
  // The wrapper takes over the map and ends with this call, so the content has to be complete on
  // return.
  ItemClipboardContent build(json::object object) {
    ItemWrapper wrapper = ItemWrapper::owning(std::move(object));
    return buildItemClipboardContent(w.rootPage, wrapper);
  }

  // Static, so the initializer of services can call it while the fixture is still being built.
  static AppServices::Options heldClearings() {
    AppServices::Options options;
    // Clearings are counted, never run: the test decides when time passes.
    options.clipboardScheduler = [](std::chrono::milliseconds, std::function<void()>) {};
    return options;
  }

  // Declared before the window and so destroyed after it: the window is attached to these
  // services.
  testing::TestServices services{heldClearings()};
  UiTestWindow w{{500, 300}};
};

// Were "<" replaced before "&", its "&lt;" would be escaped again into "&amp;lt;". The last case
// checks the other side: typed text that already looks like an entity is escaped once more, so it
// is shown as typed.
TEST_F(ItemRichCopyTest, EscapesEveryHtmlSpecialCharacterAmpersandFirst) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"plain", "plain"},
      {"a & b", "a &amp; b"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\"quoted\"", "&quot;quoted&quot;"},
      {"&lt;", "&amp;lt;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapeHtml(in), out) << in.toStdString();
}

// The HTML puts line breaks between its parts and none at the end, while the plain text ends with
// one; the longer comparisons below rely on the same difference.
TEST_F(ItemRichCopyTest, TitleOnly) {
  const ItemClipboardContent c = build(item({{"title", "Bank"}}));
  EXPECT_EQ(c.html, "<h1>Bank</h1>");
  EXPECT_EQ(c.plainText, "Bank\n");
}

TEST_F(ItemRichCopyTest, ItemValuesNeverBecomeMarkup) {
  json::array fields{field(1, "<b>", "x < y & \"z\"")};
  const ItemClipboardContent c =
      build(item({{"title", "A&B <i>"},
                  {"tags", json::array{"t<1>", "t2"}},
                  {"fields_blocks", json::array{json::object{{"label", "<h1>"}, {"fields", fields}}}},
                  {"files", json::array{json::object{{"title", "<img src=x>"}}}}}));
  EXPECT_EQ(c.html,
            "<h1>A&amp;B &lt;i&gt;</h1>\n"
            "<p><b>Tags:</b> t&lt;1&gt;, t2</p>\n"
            "<h2>&lt;h1&gt;</h2>\n"
            "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse;\">\n"
            "<tr><td><b>&lt;b&gt;:</b></td><td>x &lt; y &amp; &quot;z&quot;</td></tr>\n"
            "</table>\n"
            "<h2>Files</h2>\n<ul>\n<li>&lt;img src=x&gt;</li>\n</ul>");
  EXPECT_EQ(c.plainText, "A&B <i>\nTags: t<1>, t2\n\n<h1>\n<b>: x < y & \"z\"\n\nFiles:\n- <img src=x>\n")
      << "the plain text is never escaped";
}

// Covers what is left out and what is replaced. The first block holds only a blank and a null
// value, so neither its heading nor its table appears. In the second the blank block label becomes
// "Section", the empty field label "Value" and the blank file title "file".
TEST_F(ItemRichCopyTest, RowsBlocksAndFallbackNames) {
  json::array empty{field(1, "Blank", "   "), field(2, "Nothing", nullptr)};
  json::array rows{field(3, "", "v"), field(4, "Secret", "ostrel:fp1:AAAA", true),
                   field(5, "Revealed", "ostrel:fp1:BBBB", true), field(6, "Pin", "1234", false, true),
                   field(7, "Colours", json::array{"red", "green"})};
  // Of the two protected fields only number 5 gets a revealed value, trimmed from " opened " to
  // "opened"; number 4 falls back to the marker. The hidden Pin is copied as 1234, since the
  // hidden flag alone does not hold a value back.
  services->controller().setRevealedPasswordFieldPlain(kCopyVault, kCopyItem, 5, std::string_view(" opened "));
  const ItemClipboardContent c =
      build(item({{"title", "T"},
                  {"fields_blocks", json::array{json::object{{"label", "Empty"}, {"fields", empty}},
                                                json::object{{"label", " "}, {"fields", rows}}}},
                  {"files", json::array{json::object{{"title", "  "}}}}}));
  const QString table =
      "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse:collapse;\">\n";
  EXPECT_EQ(c.html, "<h1>T</h1>\n<h2>Section</h2>\n" + table +
                        "<tr><td><b>Value:</b></td><td>v</td></tr>\n"
                        "<tr><td><b>Secret:</b></td><td>[password protected]</td></tr>\n"
                        "<tr><td><b>Revealed:</b></td><td>opened</td></tr>\n"
                        "<tr><td><b>Pin:</b></td><td>1234</td></tr>\n"
                        "<tr><td><b>Colours:</b></td><td>red, green</td></tr>\n"
                        "</table>\n<h2>Files</h2>\n<ul>\n<li>file</li>\n</ul>");
  EXPECT_EQ(c.plainText,
            "T\n\nSection\nValue: v\nSecret: [password protected]\nRevealed: opened\nPin: 1234\n"
            "Colours: red, green\n\nFiles:\n- file\n");
  EXPECT_FALSE(c.html.contains("ostrel:fp1:")) << "a stored sealed value is never exposed";
}

TEST_F(ItemRichCopyTest, ProtectedMarkerFollowsTheLanguage) {
  UiTestWindow french({400, 200}, "fr");
  json::array fields{field(1, "Secret", "ostrel:fp1:AAAA", true)};
  ItemWrapper wrapper =
      ItemWrapper::owning(item({{"title", "T"}, {"fields_blocks", json::array{json::object{{"fields", fields}}}}}));
  const ItemClipboardContent c = buildItemClipboardContent(french.rootPage, wrapper);
  EXPECT_TRUE(c.html.contains("<td>[protégé par mot de passe]</td>"));
  EXPECT_TRUE(c.plainText.contains("Secret: [protégé par mot de passe]"));
}

// Both passes must end alike: plain text without HTML on the Qt clipboard, and the usual toast.
TEST_F(ItemRichCopyTest, WithoutAHostHandlerThePlainTextIsCopiedAndTheItemKept) {
  for (const bool withHost : {false, true}) {
    // A host that runs but has no handler for the channel fails the same way.
    channels::MessengerHub hub;
    if (withHost) services->setHost(std::make_unique<HubAppEnd>(hub), {});
    // Emptied so that the text of the first pass cannot satisfy the checks of the second.
    QGuiApplication::clipboard()->clear();
    ItemWrapper wrapper = ItemWrapper::owning(item({{"title", "Copied <item>"}}));
    copyItemAsRichText(w.rootPage, wrapper);
    // The checks below read the clipboard as soon as the toast is there, so the copy has to be
    // finished before it shows.
    ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
    EXPECT_EQ(currentOstrelToast()->message(), "Copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Copied <item>\n");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(kPasswordManagerHintMime))
        << "an item's text may hold its hidden values";
    EXPECT_TRUE(services->controller().hasCopiedItem());
    // The scheduler drops its callback, so the clearing of the first pass still counts in the
    // second: 1, then 2.
    EXPECT_EQ(services->clipboardAutoClear().pendingCount(), withHost ? 2 : 1) << "one clearing per copy";
    hideOstrelToast();
    // The host was built on the hub of this pass, so it is detached before the hub goes out of
    // scope.
    services->setHost(nullptr, {});
  }
}

TEST_F(ItemRichCopyTest, AHostThatTakesBothFormsGetsThemAndTheClearingIsScheduled) {
  channels::MessengerHub hub;
  QVariantMap received;
  channels::MethodChannel(hub.hostEnd(), kClipboardChannel)
      .setMethodCallHandler([&](const channels::MethodCall& call, channels::MethodResult result) {
        if (call.method == kSetRichTextMethod) received = call.arguments.toMap();
        result.success();
      });
  services->setHost(std::make_unique<HubAppEnd>(hub), {});
  // A marker text: if the plain-text fallback ran as well, it would overwrite it.
  QGuiApplication::clipboard()->setText("before");
  ItemWrapper wrapper = ItemWrapper::owning(item({{"title", "R&D"}}));
  copyItemAsRichText(w.rootPage, wrapper);
  ASSERT_TRUE(waitUntil([&] { return currentOstrelToast() != nullptr; }));
  EXPECT_EQ(received.value("plainText").toString(), "R&D\n");
  EXPECT_EQ(received.value("html").toString(), "<h1>R&amp;D</h1>");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "the host owns the copy";
  EXPECT_EQ(services->clipboardAutoClear().pendingCount(), 1);
}

// The context is deleted right after the copy has started, so the rest of the copy runs without a
// widget: the text must still be written, but there is nowhere to show a toast.
TEST_F(ItemRichCopyTest, AClosedContextStillCopiesButShowsNoToast) {
  auto* context = new QWidget(w.rootPage);
  ItemWrapper wrapper = ItemWrapper::owning(item({{"title", "Gone"}}));
  channels::MessengerHub hub;
  bool answered = false;
  channels::MethodChannel(hub.hostEnd(), kClipboardChannel)
      .setMethodCallHandler([&](const channels::MethodCall&, channels::MethodResult result) {
        answered = true;
        result.notImplemented();
      });
  services->setHost(std::make_unique<HubAppEnd>(hub), {});
  copyItemAsRichText(context, wrapper);
  delete context;
  // The answered flag alone would be too early: the handler sets it before it replies, and the
  // fallback copy follows the reply.
  ASSERT_TRUE(waitUntil([&] { return answered && services->controller().hasCopiedItem(); }));
  // Gives a wrongly shown toast the chance to appear before its absence is checked.
  processPendingEvents();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Gone\n");
  EXPECT_EQ(currentOstrelToast(), nullptr);
}

}  // namespace
}  // namespace ostrel
