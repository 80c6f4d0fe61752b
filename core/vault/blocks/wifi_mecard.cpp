/*
 * Turns a Wi-Fi block into the text phones read from a network QR code. The builder checks the
 * block type, resolves four fields by label or position, maps the stored security text to a
 * payload type and assembles the escaped parts. When the SSID, the security type or a required
 * password is missing, it returns an unavailable result instead of a partial payload.
 */
#include "core/vault/blocks/wifi_mecard.h"

#include "core/utils/text.h"
#include "core/vault/blocks/block_field_labels.h"

namespace ostrel {

namespace {

// SSID, password, security, hidden; the template's order, which the
// positional fallback relies on.
std::vector<FieldWrapper> resolveWifiSlots(const std::vector<FieldWrapper>& fields) {
  auto ssid = fieldByLabelSet(fields, {"SSID"});
  auto password = fieldByLabelSet(fields, {"Password", "Mot de passe", "Пароль"});
  auto security = fieldByLabelSet(fields, {"Security type", "Type de sécurité", "Тип защиты"});
  auto hidden = fieldByLabelSet(fields, {"Hidden network", "Réseau masqué", "Скрытая сеть"});
  // Labels count only if all four match; otherwise the first four fields are taken by position, so
  // the two ways never mix.
  if (ssid && password && security && hidden) return {*ssid, *password, *security, *hidden};
  if (fields.size() >= 4) return {fields.begin(), fields.begin() + 4};
  return {};
}

bool isEnterprise(const std::string& security) {
  // Looser than an exact match, so a text like "WPA2-Enterprise" is caught as well.
  return security == kWifiSecurityEnterprise || security.find("802.1X") != std::string::npos ||
         utils::toLowerText(security).find("enterprise") != std::string::npos;
}

}  // namespace

std::string escapeWifiMecardValue(std::string_view text) {
  // Byte-wise is safe: the escaped characters are ASCII and never occur
  // inside a UTF-8 multi-byte sequence.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

WifiQrBuildResult buildWifiQrPayloadFromBlock(const FieldsBlockWrapper& block) {
  if (blockTemplateKey(block) != kWifiBlockTypeId) return WifiQrBuildResult::unavailable();
  const auto slots = resolveWifiSlots(blockFieldList(block));
  if (slots.size() < 4) return WifiQrBuildResult::unavailable();

  const std::string ssid = utils::trimText(fieldValueText(slots[0]));
  // Kept untrimmed, because spaces at either end can belong to the password; trimming is used
  // below just to detect a blank one.
  const std::string password = fieldValueText(slots[1]);
  const std::string security = utils::trimText(fieldValueText(slots[2]));
  const std::string hiddenValue = utils::trimText(fieldValueText(slots[3]));
  if (ssid.empty() || security.empty() || isEnterprise(security)) return WifiQrBuildResult::unavailable();

  std::string type;
  if (security == kWifiSecurityOpen || utils::toLowerText(security) == "nopass") {
    type = "nopass";
  } else if (security == kWifiSecurityWep) {
    type = "WEP";
  } else if (security == kWifiSecurityPersonal || security == "WPA") {
    type = "WPA";
  } else {
    return WifiQrBuildResult::unavailable();
  }
  if (type != "nopass" && utils::trimText(password).empty()) return WifiQrBuildResult::unavailable();

  const bool hidden = hiddenValue == "Yes" || utils::toLowerText(hiddenValue) == "true" || hiddenValue == "H:true";
  // Starts with its own separator, so leaving it out creates no empty part. An open hidden network
  // "Cafe;1" gives WIFI:T:nopass;S:Cafe\;1;H:true;;
  const char* hiddenPart = hidden ? ";H:true" : "";
  // An open network gets no P part, even if the block holds a password.
  if (type == "nopass")
    return WifiQrBuildResult::ok("WIFI:T:nopass;S:" + escapeWifiMecardValue(ssid) + hiddenPart + ";;");
  return WifiQrBuildResult::ok("WIFI:T:" + type + ";S:" + escapeWifiMecardValue(ssid) +
                               ";P:" + escapeWifiMecardValue(password) + hiddenPart + ";;");
}

}  // namespace ostrel
