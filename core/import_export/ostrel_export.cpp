/*
 * Turns a list of imported items into one export text in JSON, YAML, CSV or Markdown.
 * exportOstrelItems picks the emitter for the format; JSON is first built as a tree and then
 * pretty-printed, while the other three append straight to a string. Items, blocks and fields keep
 * the order they are given in, and nothing is remembered between calls. The export time goes into
 * JSON and YAML alone, so a caller that passes a fixed time gets repeatable text.
 */
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/import_export/export_field_utils.h"
#include "core/import_export/ostrel_formats.h"
#include "core/utils/json_pretty.h"

namespace ostrel {
namespace {

namespace json = boost::json;

json::array textArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

// Keys at their default are left out: no tags, a false flag or the plain text kind write nothing.
// itemsFromList fills in the same defaults, so a change to one side must be made in the other.
json::object toJsonRoot(const std::vector<ImportedItem>& items, std::int64_t micros) {
  json::object root;
  root["ostrel"] = json::object{{"schema", 1}, {"exported_at", isoUtcTimestamp(micros)}};
  json::array list;
  list.reserve(items.size());
  for (const ImportedItem& item : items) {
    json::object o;
    o["title"] = item.title;
    if (item.icon) o["icon"] = *item.icon;
    if (!item.tags.empty()) o["tags"] = textArray(item.tags);
    if (!item.path.empty()) o["path"] = textArray(item.path);
    json::array blocks;
    for (const ImportedBlock& block : item.blocks) {
      json::object b;
      b["type"] = block.type;
      if (block.label) b["label"] = *block.label;
      json::array fields;
      for (const ImportedField& field : block.fields) {
        json::object f;
        f["label"] = field.label.view();
        f["value"] = field.value.view();
        if (field.hidden) f["hidden"] = true;
        if (field.multiline) f["multiline"] = true;
        if (field.kind != kImportFieldKindText) f["kind"] = field.kind.view();
        // Each finished level is moved into its parent instead of copied with all its children.
        // The source is declared inside the loop, so the moved-from object is not used again.
        fields.emplace_back(std::move(f));
      }
      b["fields"] = std::move(fields);
      blocks.emplace_back(std::move(b));
    }
    o["blocks"] = std::move(blocks);
    list.emplace_back(std::move(o));
  }
  root["items"] = std::move(list);
  return root;
}

// A JSON string literal also serves as a YAML double-quoted scalar. Line feeds and quotes come out
// escaped, so a value stays on its line and cannot break the indentation. The quotes also keep a
// title of true a text, since yamlToJson makes booleans of plain scalars only.
std::string quotedText(std::string_view text) { return json::serialize(json::string_view(text.data(), text.size())); }

std::string flowList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += quotedText(texts[i]);
  }
  return out + "]";
}

std::string emitYaml(const std::vector<ImportedItem>& items, std::int64_t micros) {
  // Indentation carries the structure from here on: items at two spaces, blocks at six, fields at
  // ten, and the keys of each two further in. With no items, "items:" stands alone and reads as
  // null, which parseOstrelYaml takes as an empty tree.
  std::string out = "ostrel:\n  schema: 1\n  exported_at: " + quotedText(isoUtcTimestamp(micros)) + "\nitems:\n";
  for (const ImportedItem& item : items) {
    out += "  - title: " + quotedText(item.title) + "\n";
    if (!item.path.empty()) out += "    path: " + flowList(item.path) + "\n";
    if (!item.tags.empty()) out += "    tags: " + flowList(item.tags) + "\n";
    // Written even when the item has no blocks; the bare key is then null, which optList reads as
    // no list.
    out += "    blocks:\n";
    for (const ImportedBlock& block : item.blocks) {
      out += "      - type: " + quotedText(block.type) + "\n";
      if (block.label) out += "        label: " + quotedText(*block.label) + "\n";
      out += "        fields:\n";
      for (const ImportedField& field : block.fields) {
        out += "          - label: " + quotedText(field.label) + "\n";
        out += "            value: " + quotedText(field.value) + "\n";
        if (field.hidden) out += "            hidden: true\n";
        if (field.multiline) out += "            multiline: true\n";
        if (field.kind != kImportFieldKindText) out += "            kind: " + quotedText(field.kind.view()) + "\n";
      }
    }
  }
  return out;
}

// One row per field, with the cells of its item and block repeated on each; parseOstrelCsv groups
// the rows again by those repeated cells.
std::string emitCsv(const std::vector<ImportedItem>& items) {
  std::string out = std::string(kOstrelCsvHeader) + "\n";
  for (const ImportedItem& item : items) {
    const std::string path = ostrelCsvCell(joinTexts(item.path, "/"));
    const std::string title = ostrelCsvCell(item.title);
    // Joined before quoting, so the tags a and b become the single cell "a,b" and their comma does
    // not split the row.
    const std::string tags = ostrelCsvCell(joinTexts(item.tags, ","));
    // If the length is still the same after the blocks, no field wrote a row.
    const std::size_t start = out.size();
    for (const ImportedBlock& block : item.blocks) {
      const std::string type = ostrelCsvCell(block.type);
      const std::string label = ostrelCsvCell(block.label.value_or(""));
      for (const ImportedField& field : block.fields) {
        // The order of the cells must match kOstrelCsvHeader, since the reader finds them by
        // column name.
        out += path + "," + title + "," + tags + "," + type + "," + label + "," + ostrelCsvCell(field.label) + "," +
               ostrelCsvCell(field.value) + "," + (field.hidden ? "true" : "") + "," + (field.multiline ? "true" : "") +
               "," + ostrelCsvCell(field.kind.view()) + "\n";
      }
    }
    // An item without fields still has its line, the block and field cells
    // empty, so that it is not lost.
    if (out.size() == start) out += path + "," + title + "," + tags + ",,,,,,,\n";
  }
  return out;
}

// Continuation lines of a value are indented, so no line of a value can be
// read back as a heading, a field or a path.
std::string indentContinuations(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The carriage return of a CR LF pair is dropped and its line feed does the work; a lone one
    // becomes a line feed. So "a\r\nb" and "a\rb" both give "a", a line feed, two spaces and "b".
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out.push_back(c == '\r' ? '\n' : c);
    if (c == '\n' || c == '\r') out += "  ";
  }
  return out;
}

// The line starts written here are the ones parseOstrelMarkdown looks for, so both must change
// together. Of a field only label and value are written.
std::string emitMarkdown(const std::vector<ImportedItem>& items) {
  std::string out = "# Ostrel export\n\n";
  for (const ImportedItem& item : items) {
    out += "# Item: " + indentContinuations(item.title) + "\n";
    if (!item.path.empty()) out += "Path: " + indentContinuations(joinTexts(item.path, "/")) + "\n";
    if (!item.tags.empty()) out += "Tags: " + indentContinuations(joinTexts(item.tags, ", ")) + "\n";
    for (const ImportedBlock& block : item.blocks) {
      out += "## Block: " + indentContinuations(block.type);
      if (block.label) out += " | " + indentContinuations(*block.label);
      out += "\n";
      for (const ImportedField& field : block.fields) {
        out +=
            "- Field: label=" + indentContinuations(field.label) + ", value=" + indentContinuations(field.value) + "\n";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::string isoUtcTimestamp(std::int64_t micros) {
  // Division rounds toward zero, so times before 1970 are shifted to round down and the fraction
  // stays between 0 and 999999. For -1 this gives second -1 and fraction 999999, not second 0 and
  // fraction -1.
  const std::int64_t seconds = micros >= 0 ? micros / 1'000'000 : (micros - 999'999) / 1'000'000;
  const std::int64_t fraction = micros - seconds * 1'000'000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The reentrant form fills the local tm instead of a buffer shared between threads.
  gmtime_r(&t, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  char tail[16];
  // A fraction of 5000 gives ".005Z" and 123456 gives ".123456Z"; the zero padding keeps the
  // digits in their places.
  if (fraction % 1000 == 0) {
    std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(fraction / 1000));
  } else {
    std::snprintf(tail, sizeof tail, ".%06dZ", static_cast<int>(fraction));
  }
  return std::string(head) + tail;
}

// A carriage return is quoted as well, so a value holding one reads back whole:
// the same rule as the foreign exports'.
std::string ostrelCsvCell(std::string_view text) { return csvQuote(text); }

std::string exportOstrelItems(const std::vector<ImportedItem>& items, CanonicalExportFormat format,
                              std::int64_t exportedAtMicros) {
  switch (format) {
    case CanonicalExportFormat::json:
      return prettyJsonText(toJsonRoot(items, exportedAtMicros));
    case CanonicalExportFormat::yaml:
      return emitYaml(items, exportedAtMicros);
    case CanonicalExportFormat::csv:
      return emitCsv(items);
    case CanonicalExportFormat::markdown:
      return emitMarkdown(items);
  }
  // Reached only by a value outside the four enumerators; the result is then an empty text.
  return {};
}

std::string exportOstrelItems(const std::vector<ImportedItem>& items, CanonicalExportFormat format) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return exportOstrelItems(items, format, std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace ostrel
