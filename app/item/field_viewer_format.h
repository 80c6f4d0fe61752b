#pragma once

#include <QString>
#include <optional>

namespace ostrel {

// The renderings of the full-screen field viewer, in tab order.
enum FieldViewerTab { kFieldViewerPlainText = 0, kFieldViewerMarkdown = 1, kFieldViewerHtml = 2, kFieldViewerJson = 3 };

// The tab a value is best read in: JSON when it parses as an object or
// array, else Markdown when it has Markdown structure, else HTML when it
// holds HTML tags, else plain text.
int detectInitialFieldViewerTabIndex(const QString& text);

bool looksLikeHtmlDocument(const QString& text);

// The value printed again with two-space indents, or none for text that is
// not JSON (nesting beyond the usual bound included).
std::optional<QString> prettyJsonForViewer(const QString& text);

// HTML reduced to what the viewer may show: scripts, styles, frames,
// embedded objects and forms are dropped with their content.
QString sanitizeHtmlForViewer(const QString& html);

}  // namespace ostrel
