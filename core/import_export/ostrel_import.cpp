/*
 * Reads the four export formats back into an ImportedTree. JSON and YAML share one path: YAML is
 * checked by an event handler, loaded, and its item list converted to Boost.JSON values, so that
 * itemsFromList builds the items for both. CSV and Markdown are flat, so their parsers rebuild
 * items and blocks from the order of the lines. Entries of an unexpected shape are mostly skipped,
 * while broken YAML or a list key holding something else raises FormatError.
 */
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <sstream>

#include "core/errors.h"
#include "core/import_export/csv_reader.h"
#include "core/import_export/ostrel_formats.h"
#include "core/utils/json_access.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// "absent or null gives none; another value is taken in its text form".
std::optional<std::string> optText(const json::object& object, std::string_view key) {
  // An empty text is still a value here, not none, so a default given through value_or replaces
  // only an absent or null key.
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return std::string(value->get_string());
  return jsonTextForm(*value);
}

// The result points into the given object and is valid only as long as that object is.
const json::array* optList(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_array()) throw FormatError("\"" + std::string(key) + "\" is not a list");
  return &value->get_array();
}

std::vector<std::string> textList(const json::object& object, std::string_view key) {
  std::vector<std::string> out;
  if (const json::array* list = optList(object, key)) {
    for (const json::value& v : *list) out.push_back(v.is_string() ? std::string(v.get_string()) : jsonTextForm(v));
  }
  return out;
}

bool isTrue(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  // Only a real boolean counts: the text "true" or the number 1 gives false. For YAML this relies
  // on yamlToJson turning plain true into a boolean.
  return value && value->is_bool() && value->get_bool();
}

// Builds the items for both JSON and YAML. An entry that is not an object is skipped alone and its
// neighbours are kept, but a "blocks", "fields", "files", "tags" or "path" that is neither null
// nor a list makes optList throw, which ends the whole import.
ImportedTree itemsFromList(const json::array& list) {
  ImportedTree tree;
  for (const json::value& entry : list) {
    const json::object* item = entry.if_object();
    if (!item) continue;
    ImportedItem out;
    if (const json::array* blocks = optList(*item, "blocks")) {
      for (const json::value& b : *blocks) {
        const json::object* block = b.if_object();
        if (!block) continue;
        ImportedBlock ib;
        ib.type = optText(*block, "type").value_or("generic");
        ib.label = optText(*block, "label");
        if (const json::array* fields = optList(*block, "fields")) {
          for (const json::value& f : *fields) {
            const json::object* field = f.if_object();
            if (!field) continue;
            ib.fields.push_back({.label = optText(*field, "label").value_or(""),
                                 .value = optText(*field, "value").value_or(""),
                                 .hidden = isTrue(*field, "hidden"),
                                 .multiline = isTrue(*field, "multiline"),
                                 .kind = optText(*field, "kind").value_or(std::string(kImportFieldKindText))});
          }
        }
        out.blocks.push_back(std::move(ib));
      }
    }
    if (const json::array* files = optList(*item, "files")) {
      for (const json::value& f : *files) {
        const json::object* file = f.if_object();
        if (!file) continue;
        const std::string name = optText(*file, "name").value_or("");
        const std::optional<std::string> data = optText(*file, "data_b64");
        // A file needs a name that is not empty and a data key; empty data is still accepted.
        if (name.empty() || !data) continue;
        // The data is not decoded here: it travels as text in path behind the "b64:" prefix, and
        // bytes stays unset.
        out.files.push_back({.name = name, .path = "b64:" + *data, .bytes = std::nullopt});
      }
    }
    out.title = optText(*item, "title").value_or("");
    out.icon = optText(*item, "icon");
    out.tags = textList(*item, "tags");
    out.path = textList(*item, "path");
    out.notes = optText(*item, "notes");
    tree.items.push_back(std::move(out));
  }
  return tree;
}

// Refuses aliases (a few lines of them expand to billions of nodes), more than
// one document and nesting past the JSON limit, before anything is built.
class YamlGuard : public YAML::EventHandler {
 public:
  // The base class needs these handlers defined; the ones left empty concern events that neither
  // add depth nor repeat content.
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {
    throw FormatError("invalid YAML: aliases are not supported");
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    enter();
  }
  // Pairs with enter(), so depth_ counts the collections open at this moment and not all those
  // seen: a long list of small maps stays shallow.
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    enter();
  }
  void OnMapEnd() override { --depth_; }

 private:
  void enter() {
    // Counted before the comparison, so exactly kMaxJsonDepth open levels pass and the next one
    // throws.
    if (++depth_ > kMaxJsonDepth) throw FormatError("invalid YAML: nested too deep");
  }
  std::size_t depth_ = 0;
};

// Recurses once per nesting level. That is bounded only because parseOstrelYaml runs YamlGuard
// over the same text first.
json::value yamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return nullptr;
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      // Only plain scalars are booleans; quoted ones stay texts.
      if (node.Tag() == "?") {
        // yaml-cpp gives a plain scalar without a tag of its own the tag "?" and a quoted one "!".
        // So hidden: true becomes a boolean, while hidden: "true" stays a text and isTrue reads it
        // as false.
        if (text == "true" || text == "True" || text == "TRUE") return true;
        if (text == "false" || text == "False" || text == "FALSE") return false;
      }
      // Numbers are not converted, so a plain 007 keeps its zeros.
      return json::string(text);
    }
    case YAML::NodeType::Sequence: {
      json::array out;
      for (const YAML::Node& child : node) out.push_back(yamlToJson(child));
      return out;
    }
    case YAML::NodeType::Map: {
      json::object out;
      for (const auto& pair : node) {
        // JSON keys are texts, so a list, a map or null as a key has no counterpart and is
        // refused.
        if (!pair.first.IsScalar()) throw FormatError("invalid YAML: a key is not a text");
        out[pair.first.Scalar()] = yamlToJson(pair.second);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

ImportedTree parseOstrelJson(std::string_view text) {
  const json::value root = parseJson(text);
  const json::object* object = root.if_object();
  if (!object) throw FormatError("invalid JSON: the root is not an object");
  const json::array* items = optList(*object, "items");
  // A missing or null "items" is an empty export, not an error.
  return items ? itemsFromList(*items) : ImportedTree{};
}

ImportedTree parseOstrelYaml(std::string_view text) {
  YAML::Node root;
  try {
    {
      // The first pass only sends events to the guard and builds no nodes. It must come before
      // YAML::Load, which builds the whole tree.
      std::istringstream stream{std::string(text)};
      YAML::Parser parser(stream);
      YamlGuard guard;
      int documents = 0;
      while (parser.HandleNextDocument(guard)) {
        if (++documents > 1) throw FormatError("invalid YAML: more than one document");
      }
    }
    // Load reads the first document only; the count above has made sure that no second one is
    // silently dropped.
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    throw FormatError(std::string("invalid YAML: ") + error.what());
  }
  // An empty text loads as a null node and ends here with an empty tree.
  if (!root.IsMap()) return {};
  const YAML::Node items = root["items"];
  if (!items || !items.IsSequence()) return {};
  const json::value list = yamlToJson(items);
  // The array access holds because items was checked to be a sequence, which yamlToJson turns into
  // an array.
  return itemsFromList(list.get_array());
}

ImportedTree parseOstrelCsv(std::string_view text, std::string_view separator) {
  const CsvTable table = parseCsvTable(text, separator);
  ImportedTree tree;
  // None means that the row has no such column, an empty text that the cell is empty; the defaults
  // below depend on the difference.
  auto cell = [](const CsvRow& row, std::string_view column) -> std::optional<std::string> {
    const std::optional<std::string_view> found = row.find(column);
    if (!found) return std::nullopt;
    return std::string(*found);
  };
  // The rows of an item follow each other, as do those of a block: a path
  // and title met again after other rows, or with other tags, is another
  // item of the same name, and a block met again after another is a block
  // of its own, so no two items or blocks become one.
  std::optional<std::string> lastKey;
  // The tags cell as it stood on the row that opened the current item. lastKey starts unset and so
  // differs from any key: the first row always opens an item, and items.back() below is valid.
  std::string itemTags;
  for (const CsvRow& row : table.rows) {
    const std::string pathCell = cell(row, "path").value_or("");
    const std::string titleCell = cell(row, "title").value_or("");
    const std::string tagsCell = cell(row, "tags").value_or("");
    const std::string key = pathCell + "|" + titleCell;
    // A blank tags cell continues the item. After a row Work, Mail, a, the row Work, Mail with no
    // tags stays in that item, while Work, Mail, b opens a second one.
    if (key != lastKey || (!isBlankText(tagsCell) && tagsCell != itemTags)) {
      ImportedItem item;
      item.title = titleCell;
      for (const std::string& tag : splitText(tagsCell, ",")) {
        std::string trimmed = utils::trimText(tag);
        if (!trimmed.empty()) item.tags.push_back(std::move(trimmed));
      }
      for (const std::string& part : splitText(pathCell, "/")) {
        std::string trimmed = utils::trimText(part);
        if (!trimmed.empty()) item.path.push_back(std::move(trimmed));
      }
      tree.items.push_back(std::move(item));
      lastKey = key;
      itemTags = tagsCell;
    }
    // Taken anew on each row, since adding an item to the tree may move the earlier ones in
    // memory.
    ImportedItem& item = tree.items.back();
    // The line of an item without fields.
    if (isBlankText(cell(row, "block_type").value_or("")) && isBlankText(cell(row, "block_label").value_or("")) &&
        isBlankText(cell(row, "field_label").value_or("")) && isBlankText(cell(row, "field_value").value_or(""))) {
      continue;
    }
    const std::string type = cell(row, "block_type").value_or("generic");
    std::optional<std::string> label = cell(row, "block_label");
    // emitCsv writes a missing label as an empty cell, so an empty one is turned back into none.
    // This must come before the comparison with the last block's label.
    if (label && label->empty()) label.reset();
    const std::string hidden = cell(row, "hidden").value_or("");
    const std::string multiline = cell(row, "multiline").value_or("");
    ImportedField field{.label = cell(row, "field_label").value_or(""),
                        .value = cell(row, "field_value").value_or(""),
                        .hidden = hidden == "true" || hidden == "1",
                        .multiline = multiline == "true" || multiline == "1",
                        .kind = cell(row, "kind").value_or(std::string(kImportFieldKindText))};
    // Only the last block is compared: rows of type login, note and login give three blocks, not
    // two.
    if (item.blocks.empty() || item.blocks.back().type != type || item.blocks.back().label != label) {
      item.blocks.push_back(ImportedBlock{type, label, {}});
    }
    item.blocks.back().fields.push_back(std::move(field));
  }
  return tree;
}

// Works in two steps: continuation lines are first joined to the line above, then each line is
// handled by its start. The open item and block collect what follows until the next heading closes
// them. Lines with no known start, such as the "# Ostrel export" title or an empty line, are
// ignored.
ImportedTree parseOstrelMarkdown(std::string_view text) {
  ImportedTree tree;
  std::optional<ImportedItem> item;
  std::optional<ImportedBlock> block;
  // Fields of the open block, handed over by flushBlock when the block is closed.
  std::vector<ImportedField> pending;
  auto flushBlock = [&] {
    if (!item || !block) return;
    block->fields = pending;
    item->blocks.push_back(std::move(*block));
    // Moving out of an optional leaves it set, so without the reset the next flush would add an
    // emptied block.
    block.reset();
    pending.clear();
  };
  auto rest = [](std::string_view line, std::string_view prefix) {
    return utils::trimText(line.substr(prefix.size()));
  };
  // The writer indents every further line of a text by two spaces, and no
  // other line starts with a space: such a line goes back onto the one above.
  std::vector<std::string> lines;
  for (std::string line : splitText(text, "\n")) {
    // Removes what splitting at line feeds leaves of a CR LF line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("  ") && !lines.empty()) {
      // Only the two spaces of the writer are removed, so further indentation of the text itself
      // survives: "# Item: a" followed by "    b" gives the title "a", a line feed and "  b".
      lines.back().append("\n").append(std::string_view(line).substr(2));
    } else {
      lines.push_back(std::move(line));
    }
  }
  for (const std::string& line : lines) {
    const std::string_view l = line;
    if (l.starts_with("# Item:")) {
      // The block must be flushed before the item is moved into the tree, or it would end up in
      // the next item.
      flushBlock();
      if (item) tree.items.push_back(std::move(*item));
      item = ImportedItem{};
      item->title = rest(l, "# Item:");
    } else if (l.starts_with("## Block:")) {
      flushBlock();
      const std::string heading = rest(l, "## Block:");
      const std::size_t bar = heading.find('|');
      if (bar == std::string::npos) {
        block = ImportedBlock{"generic", heading, {}};
      } else {
        const std::vector<std::string> parts = splitText(heading, "|");
        block = ImportedBlock{utils::trimText(parts[0]), utils::trimText(parts[1]), {}};
      }
    } else if (l.starts_with("- Field:")) {
      // A field line before any block heading has nowhere to go and is skipped.
      if (!block) continue;
      const std::size_t at = l.find("label=");
      if (at == std::string_view::npos) continue;
      const std::size_t labelStart = at + 6;
      // The label ends at the first comma that "value=" follows, so that a
      // label may hold commas; one without a label is written "label=, value=".
      std::size_t comma = labelStart;
      std::size_t valueAt = std::string_view::npos;
      // For "- Field: label=a, b, value=c" labelStart is 15. The comma at 16 is followed by "b",
      // so the search goes on; the one at 19 is followed by "value=" at 21. The label is then the
      // four characters from 15, "a, b", and the value starts at 27.
      while ((comma = l.find(',', comma)) != std::string_view::npos) {
        std::size_t next = comma + 1;
        while (next < l.size() && (l[next] == ' ' || l[next] == '\t')) ++next;
        // next is at most l.size(), for which substr gives an empty view instead of throwing.
        if (l.substr(next, 6) == "value=") {
          valueAt = next;
          break;
        }
        comma = next;
      }
      if (valueAt == std::string_view::npos) continue;
      // The value is the whole rest of the line, commas included. The other members keep their
      // defaults, as the format does not carry them.
      pending.push_back({.label = utils::trimText(l.substr(labelStart, comma - labelStart)),
                         .value = utils::trimText(l.substr(valueAt + 6))});
    } else if (l.starts_with("Path:")) {
      if (!item) continue;
      const std::string path = rest(l, "Path:");
      // A second path line replaces the first instead of adding to it; the tags below behave the
      // same way.
      item->path.clear();
      if (!path.empty()) {
        for (const std::string& part : splitText(path, "/")) item->path.push_back(utils::trimText(part));
      }
    } else if (l.starts_with("Tags:")) {
      if (!item) continue;
      item->tags.clear();
      for (const std::string& tag : splitText(rest(l, "Tags:"), ",")) {
        std::string trimmed = utils::trimText(tag);
        if (!trimmed.empty()) item->tags.push_back(std::move(trimmed));
      }
    }
  }
  // No heading follows the last block and item, so they are closed here, again the block first.
  flushBlock();
  if (item) tree.items.push_back(std::move(*item));
  return tree;
}

}  // namespace ostrel
