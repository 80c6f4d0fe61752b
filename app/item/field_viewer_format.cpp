/*
 * Guesses from the shape of a text which rendering suits it, and prepares text for the JSON and
 * HTML renderings. The guess tries a JSON parse, then Markdown marks, then HTML tags, and falls
 * back to plain text. The patterns are static locals, built on first use and shared by later
 * calls.
 */
#include "app/item/field_viewer_format.h"

#include <QRegularExpression>

#include "core/utils/json_pretty.h"

namespace ostrel {

namespace {

using Re = QRegularExpression;

// "\s" is Unicode white space; "\d" is written [0-9] for ASCII digits only.
bool looksLikeMarkdown(const QString& text) {
  // Multiline lets ^ match at the start of every line, so a mark further down counts too. "#
  // Title" is a heading, "#tag" is not, as white space must follow.
  constexpr auto ml = Re::MultilineOption | Re::UseUnicodePropertiesOption;
  constexpr auto one = Re::UseUnicodePropertiesOption;
  static const Re heading(QStringLiteral(R"(^#{1,6}\s)"), ml);
  static const Re bullet(QStringLiteral(R"(^\s*[-*+]\s)"), ml);
  static const Re numbered(QStringLiteral(R"(^\s*[0-9]+\.\s)"), ml);
  static const Re link(QStringLiteral(R"(\[[^\]]+\]\([^)]+\))"), one);
  static const Re bold(QStringLiteral(R"(\*\*[^*]+\*\*)"), one);
  static const Re quote(QStringLiteral(R"((^|\n)\s*>\s)"), one);
  return heading.match(text).hasMatch() || text.contains(QStringLiteral("```")) || bullet.match(text).hasMatch() ||
         numbered.match(text).hasMatch() || link.match(text).hasMatch() || bold.match(text).hasMatch() ||
         quote.match(text).hasMatch();
}

}  // namespace

bool looksLikeHtmlDocument(const QString& text) {
  static const Re doctype(QStringLiteral(R"(<!DOCTYPE\s+html)"), Re::CaseInsensitiveOption);
  // The closing \b demands a whole tag name: "<b>" matches, "<bold>" does not.
  static const Re tag(
      QStringLiteral(R"(</?(?:html|head|body|div|span|p|br|hr|img|a|ul|ol|li|table|tr|td|th|thead|tbody|tfoot|)"
                     R"(script|style|link|meta|title|h[1-6]|strong|em|b|i|u|pre|code|blockquote|svg|path|input|)"
                     R"(form|button|section|article|nav|header|footer|main|iframe|video|audio|source|canvas|label|)"
                     R"(select|option|textarea)\b)"),
      Re::CaseInsensitiveOption);
  return doctype.match(text).hasMatch() || tag.match(text).hasMatch();
}

int detectInitialFieldViewerTabIndex(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return kFieldViewerPlainText;
  const bool bracketed =
      (trimmed.startsWith(u'{') && trimmed.endsWith(u'}')) || (trimmed.startsWith(u'[') && trimmed.endsWith(u']'));
  // The bracket test keeps bare JSON values out: "42" parses but stays plain text. Bracketed text
  // that fails to parse, such as "[note]", goes on to the tests below.
  if (bracketed && prettyJsonForViewer(trimmed)) return kFieldViewerJson;
  // Tested before HTML, so "# Title <b>x</b>" opens as Markdown.
  if (looksLikeMarkdown(trimmed)) return kFieldViewerMarkdown;
  if (looksLikeHtmlDocument(trimmed)) return kFieldViewerHtml;
  return kFieldViewerPlainText;
}

std::optional<QString> prettyJsonForViewer(const QString& text) {
  auto pretty = reformatJsonText(text.toStdString());
  if (!pretty) return std::nullopt;
  return QString::fromStdString(*pretty);
}

QString sanitizeHtmlForViewer(const QString& html) {
  // \1 ties the closing tag to the name that was opened, and the match runs over line breaks to
  // the nearest such tag: "<script>a</script>b" becomes "b".
  static const Re withContent(
      QStringLiteral(R"(<(script|style|iframe|object|embed|frameset|frame|form|template|noscript)\b.*?</\1\s*>)"),
      Re::CaseInsensitiveOption | Re::DotMatchesEverythingOption);
  static const Re lone(QStringLiteral(R"(</?(script|style|iframe|object|embed|frameset|frame|form|template|)"
                                      R"(noscript|link|meta|base)\b[^>]*>)"),
                       Re::CaseInsensitiveOption);
  QString out = html;
  // Must run first: removing the single tags before this would leave the text between them behind
  // as visible content.
  out.remove(withContent);
  out.remove(lone);
  return out;
}

}  // namespace ostrel
