/*
 * Turns an item into text in two steps: itemTextForm collects the title, tags, rows and file
 * titles, and buildItemPlainText lays them out line by line. The lookup handed in supplies the
 * plaintext of protected fields, and the marker stands in where it has none. Since values may be
 * secrets, working copies are overwritten after use, and the form wipes its rows when it is
 * destroyed.
 */
#include "core/vault/item_plain_text.h"

#include "core/crypto/secure_bytes.h"
#include "core/utils/json_access.h"
#include "core/utils/json_lenient.h"
#include "core/utils/json_text_form.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {
namespace {

// Revealed values pass through these buffers: overwrite them before they go.
void wipe(std::string& text) {
  // clear() alone would leave the characters in the buffer.
  if (!text.empty()) secureWipe(text.data(), text.size());
  text.clear();
}

std::string textAt(const json::object& object, std::string_view key) {
  const json::value* v = findMember(object, key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool isProtected(const json::object& field) { return isTrueMember(field, doc::kPasswordProtected); }

}  // namespace

std::string fieldValueToPlainText(const json::value& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) return jsonTextForm(value);
  std::string out;
  bool first = true;
  for (const json::value& element : value.as_array()) {
    // The separator depends on position and not on content, so a null keeps its place: ["a", null,
    // "b"] gives "a, , b".
    if (!first) out += ", ";
    first = false;
    if (!element.is_null()) out += jsonTextForm(element);
  }
  return out;
}

// A form that was moved from has an empty section list, so the rows are wiped by the form that
// ends up holding them.
ItemTextForm::~ItemTextForm() {
  for (Section& section : sections)
    for (Row& row : section.rows) wipe(row.value);
}

ItemTextForm itemTextForm(const json::object& item, std::string_view protectedMarker,
                          const RevealedValueLookup& revealed) {
  ItemTextForm form;
  form.title = textAt(item, doc::kTitle);
  // An empty list counts as no tags, which leaves the "Tags:" line out instead of writing it
  // blank.
  if (const json::array* tags = arrayMember(item, doc::kTags); tags != nullptr && !tags->empty())
    form.tags = fieldValueToPlainText(*findMember(item, doc::kTags));

  const std::int64_t vaultIdHash = int64MemberOrZero(item, doc::kVaultIdKey);
  const std::int64_t itemId = int64MemberOrZero(item, doc::kId);
  if (const json::array* blocks = arrayMember(item, doc::kFieldsBlocks)) {
    for (const json::value& blockValue : *blocks) {
      if (!blockValue.is_object()) continue;
      const json::object& block = blockValue.as_object();
      ItemTextForm::Section section;
      if (const json::array* fields = arrayMember(block, doc::kFields)) {
        for (const json::value& fieldValue : *fields) {
          if (!fieldValue.is_object()) continue;
          const json::object& field = fieldValue.as_object();
          ItemTextForm::Row row;
          if (isProtected(field)) {
            std::optional<std::string> plain;
            // An empty lookup is allowed and means that nothing is revealed; calling an empty
            // std::function would throw.
            if (revealed) plain = revealed(vaultIdHash, itemId, int64MemberOrZero(field, doc::kId));
            if (plain) {
              row.value = std::string(utils::trimAsciiSpace(*plain));
              wipe(*plain);
            }
            // Also reached when the revealed text is blank after trimming. A protected field
            // therefore keeps its row, while a blank unprotected one is skipped below.
            if (row.value.empty()) row.value = std::string(protectedMarker);
          } else {
            const json::value* stored = findMember(field, doc::kValue);
            std::string text = stored != nullptr ? fieldValueToPlainText(*stored) : std::string();
            row.value = std::string(utils::trimAsciiSpace(text));
            wipe(text);
            if (row.value.empty()) continue;
          }
          row.label = std::string(utils::trimAsciiSpace(textAt(field, doc::kLabel)));
          if (row.label.empty()) row.label = "Value";
          section.rows.push_back(std::move(row));
        }
      }
      // A block whose fields were all skipped leaves no heading behind.
      if (section.rows.empty()) continue;
      section.label = std::string(utils::trimAsciiSpace(textAt(block, doc::kLabel)));
      if (section.label.empty()) section.label = "Section";
      form.sections.push_back(std::move(section));
    }
  }

  if (const json::array* files = arrayMember(item, doc::kFiles); files != nullptr && !files->empty()) {
    for (const json::value& fileValue : *files) {
      std::string title = fileValue.is_object() ? textAt(fileValue.as_object(), doc::kTitle) : std::string();
      if (utils::trimAsciiSpace(title).empty()) title = "file";
      form.files.push_back(std::move(title));
    }
  }
  return form;
}

std::string buildItemPlainText(const json::object& item, std::string_view protectedMarker,
                               const RevealedValueLookup& revealed) {
  const ItemTextForm form = itemTextForm(item, protectedMarker, revealed);
  // Reserved whole: each reallocation of a growing text would free a copy
  // of the values so far, unwiped.
  std::size_t size = form.title.size() + 1 + (form.tags ? form.tags->size() + 7 : 0) + 8;
  // These sums mirror the writes below: two line breaks per section, ": " and a break per row, "-
  // " and a break per file. A row "PIN" with "1234" takes 3 + 4 + 3 = 10 bytes. Whatever else gets
  // written must be counted here too, or the text may outgrow its reserve.
  for (const ItemTextForm::Section& section : form.sections) {
    size += section.label.size() + 2;
    for (const ItemTextForm::Row& row : section.rows) size += row.label.size() + row.value.size() + 3;
  }
  for (const std::string& title : form.files) size += title.size() + 3;
  std::string out;
  out.reserve(size);
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(form.title);
  if (form.tags) line("Tags: " + *form.tags);
  for (const ItemTextForm::Section& section : form.sections) {
    line("");
    line(section.label);
    for (const ItemTextForm::Row& row : section.rows)
      out.append(row.label).append(": ").append(row.value).push_back('\n');
  }
  if (!form.files.empty()) {
    line("");
    line("Files:");
    for (const std::string& title : form.files) line("- " + title);
  }
  // The result is a separate copy, so the whole buffer can be wiped before returning. Trimming
  // also drops the last line break.
  std::string result(utils::trimAsciiSpace(out));
  wipe(out);
  return result;
}

}  // namespace ostrel
