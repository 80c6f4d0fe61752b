/*
 * Checks three text functions behind the field value viewer: the one that picks the opening tab,
 * the JSON reprinter and the HTML sanitizer. They take a string and give a result without a window
 * or services being set up. The tests are therefore tables and direct comparisons.
 */
#include "app/item/field_viewer_format.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(FieldViewerFormatTest, DetectsTheTabAValueOpensOn) {
  struct Case {
    const char* text;
    int tab;
  };
  // The order is JSON, Markdown, HTML, and plain text is what remains. Braces or brackets are not
  // enough for JSON, the text must parse; a heading takes one to six # and a space, so "#######
  // seven" stays plain.
  const Case cases[] = {
      {"", kFieldViewerPlainText},
      {"  \n\t ", kFieldViewerPlainText},
      {"just some words", kFieldViewerPlainText},
      {"  {\"a\": [1, 2]}  \n", kFieldViewerJson},
      {"[]", kFieldViewerJson},
      {"{not json}", kFieldViewerPlainText},
      {"[1, 2", kFieldViewerPlainText},
      {"{**bold** but not json}", kFieldViewerMarkdown},  // falls through to the Markdown tests
      {"# Title", kFieldViewerMarkdown},
      {"intro\n###### six", kFieldViewerMarkdown},
      {"#hashtag", kFieldViewerPlainText},
      {"####### seven", kFieldViewerPlainText},
      {"code:\n```\nx\n```", kFieldViewerMarkdown},
      {"- item", kFieldViewerMarkdown},
      {"text\n  * item", kFieldViewerMarkdown},
      {"1. first", kFieldViewerMarkdown},
      {"1.first", kFieldViewerPlainText},
      {"see [docs](https://example.com)", kFieldViewerMarkdown},
      {"a **strong** word", kFieldViewerMarkdown},
      {"> quoted", kFieldViewerMarkdown},
      {"line\n> quoted", kFieldViewerMarkdown},
      {"<div>hello</div>", kFieldViewerHtml},
      {"<!doctype html><title>x</title>", kFieldViewerHtml},
      {"<DIV>**bold**</DIV>", kFieldViewerMarkdown},  // Markdown is tested first
      {"a < b and c", kFieldViewerPlainText},
      {"<custom>tag</custom>", kFieldViewerPlainText},
      {"<divider>", kFieldViewerPlainText},  // "div" must end at a word boundary
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detectInitialFieldViewerTabIndex(QString::fromUtf8(c.text)), c.tab) << c.text;
  }
}

TEST(FieldViewerFormatTest, JsonIsReprintedWithTwoSpacesOrRefused) {
  EXPECT_EQ(prettyJsonForViewer(R"({"a":[1,2.5,{}],"b":{"c":null,"d":"x\"y"},"e":[]})"),
            "{\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"b\": {\n    \"c\": null,\n    \"d\": \"x\\\"y\"\n  },\n"
            "  \"e\": []\n}");
  EXPECT_FALSE(prettyJsonForViewer("{\"a\":}"));
  // 300 arrays inside one another are well-formed JSON, so the refusal comes from the depth alone.
  const QString deep = QString(300, u'[') + QString(300, u']');
  EXPECT_FALSE(prettyJsonForViewer(deep)) << "nesting beyond the bound is not shown as JSON";
  EXPECT_EQ(detectInitialFieldViewerTabIndex(deep), kFieldViewerPlainText);
}

TEST(FieldViewerFormatTest, SanitizingDropsActiveContentAndKeepsText) {
  // Tag names match in either case (STYLE goes too), and script and style take their contents with
  // them, not just their tags.
  const QString html = QStringLiteral(
      "<p>Hi <b>there</b></p><script>alert(1)</script><STYLE>p{}</STYLE><iframe src='x'></iframe>"
      "<link rel=stylesheet href='http://127.0.0.1/a.css'><form><input></form><meta http-equiv=refresh>");
  EXPECT_EQ(sanitizeHtmlForViewer(html), "<p>Hi <b>there</b></p>");
}

}  // namespace
}  // namespace ostrel
