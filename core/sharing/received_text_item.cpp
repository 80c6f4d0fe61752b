/*
 * Turns a received text into the JSON map of a new item. The text is normalised, then tried
 * against the shared-item layout: a title, tags, then paragraphs of rows. The parser gives all or
 * nothing, so one paragraph that breaks the rules sends the whole text down the fallback path,
 * where it becomes the value of a single field. Both paths start from the map ItemWrapper creates
 * for the vault and add to its lists.
 */
#include "core/sharing/received_text_item.h"

#include "core/settings/settings.h"
#include "core/utils/text.h"
#include "core/vault/new_field_blocks.h"
#include "core/vault/vault.h"
#include "core/vault/wrappers/item_wrapper.h"

namespace ostrel {

namespace {

// The views point into `text`, which must outlive them. Even an empty text gives one (empty) line,
// which is why callers may read element 0 unchecked.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<ReceivedTextField> parseFieldRow(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string label = utils::trimText(line.substr(0, colon));
  if (label.empty()) return std::nullopt;
  if (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t') return std::nullopt;
  // "Note:" has its colon at 4 and a size of 5, so substr(6) would throw; the test gives an empty
  // value instead.
  const std::string_view rest = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view{};
  return ReceivedTextField{std::move(label), std::string(utils::trimTextEnd(rest)), false};
}

json::object blockMap(const ReceivedTextSection& section) {
  json::object block;
  block["id"] = utils::randomInt();
  block["type"] = "generic";
  block["label"] = section.label;
  json::array fields;
  for (const ReceivedTextField& field : section.fields) {
    json::object map;
    map["id"] = utils::randomInt();
    map["type"] = "text";
    map["label"] = field.label;
    map["value"] = field.value;
    if (field.multiline) map["multiline"] = true;
    fields.push_back(std::move(map));
  }
  block["fields"] = std::move(fields);
  return block;
}

// The reference points into `item`, so use it before the map changes again. A value that is not an
// array is replaced by an empty one.
json::array& listOf(json::object& item, std::string_view key) {
  json::value& slot = item[key];
  if (!slot.is_array()) slot = json::array();
  return slot.get_array();
}

}  // namespace

std::string normaliseReceivedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return std::string(utils::trimTextEnd(out));
}

std::optional<ReceivedTextLayout> parseReceivedTextLayout(std::string_view normalised) {
  const std::vector<std::string_view> lines = splitLines(normalised);
  ReceivedTextLayout layout;
  layout.title = utils::trimText(lines[0]);
  if (layout.title.empty()) return std::nullopt;
  std::size_t i = 1;
  if (lines.size() >= 2 && utils::trimTextStart(lines[1]).starts_with("Tags:")) {
    // Blank tags are dropped: "Tags: a,, b" gives "a" and "b". The last piece has no comma after
    // it, and substr up to npos takes all of it.
    std::string_view rest = utils::trimTextStart(lines[1]).substr(5);
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string tag = utils::trimText(rest.substr(0, comma));
      if (!tag.empty()) layout.tags.push_back(std::move(tag));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    i = 2;
  }
  while (i < lines.size()) {
    if (utils::isEmptyStr(lines[i])) {
      ++i;
      continue;
    }
    // Tested only where a paragraph starts. The list runs to the end of the text, blank lines
    // included, so no section can follow it.
    if (utils::trimText(lines[i]) == "Files:") {
      std::string files;
      for (++i; i < lines.size(); ++i) {
        files += lines[i];
        files += '\n';
      }
      std::string value(utils::trimTextEnd(files));
      if (!value.empty()) layout.sections.push_back({"Files", {{"Files", std::move(value), true}}});
      break;
    }
    ReceivedTextSection section{utils::trimText(lines[i]), {}};
    for (++i; i < lines.size() && !utils::isEmptyStr(lines[i]); ++i) {
      if (std::optional<ReceivedTextField> field = parseFieldRow(lines[i])) {
        section.fields.push_back(std::move(*field));
        continue;
      }
      // A line that is not a row continues the value above it. With no field yet there is nothing
      // to continue, so the text does not have this layout.
      if (section.fields.empty()) return std::nullopt;
      ReceivedTextField& last = section.fields.back();
      // "Note:" followed by the lines "a" and "b" gives "a\nb": the first line replaces the empty
      // value, so the value does not begin with a line break.
      last.value = last.value.empty() ? std::string(lines[i]) : last.value + "\n" + std::string(lines[i]);
      last.multiline = true;
    }
    if (section.fields.empty()) return std::nullopt;
    layout.sections.push_back(std::move(section));
  }
  // A text of one line arrives here without sections: it counts as a layout that has only a title.
  return layout;
}

json::object buildReceivedTextItemMap(std::string_view fallbackTitle, std::string_view text, Vault& vault,
                                      const Settings& settings) {
  const std::string normalised = normaliseReceivedText(text);
  if (normalised.empty()) return ItemWrapper::create(fallbackTitle, vault).object();
  if (std::optional<ReceivedTextLayout> layout = parseReceivedTextLayout(normalised)) {
    json::object item = ItemWrapper::create(layout->title, vault).object();
    for (const std::string& tag : layout->tags) listOf(item, "tags").push_back(json::value(tag));
    for (const ReceivedTextSection& section : layout->sections)
      listOf(item, "fields_blocks").push_back(blockMap(section));
    return item;
  }
  // Normalising trims only the end, so a text that starts with a blank line has an empty first
  // line and takes the fallback title.
  const std::string firstLine = utils::trimText(splitLines(normalised)[0]);
  json::object item = ItemWrapper::create(firstLine.empty() ? fallbackTitle : firstLine, vault).object();
  const std::optional<std::string> login = vault.defaultLogin();
  std::optional<json::object> block =
      createFieldBlockOfType("generic", login ? std::optional<std::string_view>(*login) : std::nullopt, settings);
  if (block) {
    if (json::value* fields = findMember(*block, "fields");
        fields && fields->is_array() && !fields->get_array().empty()) {
      // The first field gets the whole text, its first line included, even though that line is
      // also the title.
      json::value& first = fields->get_array()[0];
      if (first.is_object()) first.get_object()["value"] = normalised;
    }
    listOf(item, "fields_blocks").push_back(std::move(*block));
  }
  return item;
}

}  // namespace ostrel
