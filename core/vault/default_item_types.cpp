/*
 * Holds the built-in block types as constant tables and turns them into one JSON object, keyed by
 * type id, on first use. Types and fields carry names in English, French and Russian, and a notes
 * field is added to each type while building. The lookups share that object: they find a type by
 * id, pick a name for a language, or trace a label in any language back to its template field.
 * Block helpers depend on the labels, list values and field order written here, so changing them
 * affects how blocks are recognised.
 */
#include "core/vault/default_item_types.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <span>

namespace ostrel {
namespace {

namespace json = boost::json;

// Bits to be combined in FieldTemplate::flags. fieldJson writes each set bit as a JSON member of
// its own, so a new flag needs a line there too.
enum Flag : unsigned {
  kNone = 0,
  kDefaultTitle = 1u << 0,
  kHidden = 1u << 1,
  kMultiline = 1u << 2,
};

struct Names {
  std::string_view en;
  std::string_view fr;
  std::string_view ru;
};

// Trailing members may be left out of an initialiser: a plain text field needs only its names.
// There is no separate type member, because fieldJson derives "list" or "text" from whether values
// is empty.
struct FieldTemplate {
  Names name;
  unsigned flags = kNone;
  // A list field's values, the first one chosen; none for a text field.
  std::span<const std::string_view> values = {};
  std::string_view textPattern = {};
};

// The span only refers to its field array, so the arrays must have static lifetime like the ones
// below.
struct TypeTemplate {
  std::string_view id;
  Names name;
  std::span<const FieldTemplate> fields;
};

// Exact characters matter here: U+2011 in "Wi-Fi" names, U+2019 in several
// French labels (but an ASCII apostrophe in "Clé d'accès"), "ё" in Russian.

// clang-format off: one field a line
constexpr FieldTemplate kUserName{{"User Name", "Nom d\u2019utilisateur", "Имя пользователя"}};
// Shared by several types, as are the entries around it; a changed label here changes all of them.
constexpr FieldTemplate kPassword{{"Password", "Mot de passe", "Пароль"}, kHidden};
constexpr FieldTemplate kHost{{"Host", "Hôte", "Хост"}, kDefaultTitle};
constexpr FieldTemplate kPort{{"Port", "Port", "Порт"}};
// Every type ends with it.
constexpr FieldTemplate kNotes{{"Notes", "Remarques", "Заметки"}, kMultiline};

// fieldIsWebSiteUrlField looks up the first entry by its English name "URL"; renaming it here
// would make that check fail for every field.
constexpr FieldTemplate kWebSite[] = {
    {{"URL", "URL", "URL"}, kDefaultTitle},
    {{"Login", "Identifiant", "Логин"}},
    kPassword,
};

constexpr FieldTemplate kBankAccount[] = {
    {{"Bank Name", "Nom de la banque", "Название банка"}, kDefaultTitle},
    {{"Account type", "Type de compte", "Тип счёта"}, kDefaultTitle},
    {{"Account Number", "Numéro de compte", "Номер счёта"}},
    {{"SWIFT/BIC Code", "Code SWIFT/BIC", "SWIFT/BIC"}},
    {{"ABA/Routing #", "ABA/Routing #", "ABA/маршрут #"}},
    {{"IBAN", "IBAN", "IBAN"}},
    {{"Web Site Address", "Adresse du site web", "Адрес сайта"}},
    kUserName,
    kPassword,
    {{"Phone", "Téléphone", "Телефон"}},
};

constexpr FieldTemplate kAddress[] = {
    {{"Address", "Adresse", "Адрес"}},
    {{"Apartment, suite, etc.", "Appartement, bureau, etc.", "Квартира, офис и т.д."}},
    {{"Postal code", "Code postal", "Индекс"}},
    {{"City", "Ville", "Город"}},
    {{"Province/region", "Province/région", "Область / регион"}},
    {{"Country", "Pays", "Страна"}},
};

constexpr FieldTemplate kBankCard[] = {
    {{"Bank Card", "Carte bancaire", "Карта"}, kDefaultTitle},
    {{"Provider", "Émetteur", "Платёжная система"}},
    {{"Card Type", "Type de carte", "Тип карты"}},
    {{"Card Number", "Numéro de carte", "Номер карты"}},
    {.name = {"Expiration Date", "Date d\u2019expiration", "Срок действия"}, .textPattern = "XX/XX"},
    {{"PIN", "NIP", "PIN-код"}, kHidden},
    {{"Name on Card", "Nom sur la carte", "Имя на карте"}},
    {{"Security code (CVC/CVV)", "Code de sécurité (CVC/CVV)", "Код безопасности (CVC/CVV)"}},
    {{"URL", "URL", "URL"}},
    kUserName,
    kPassword,
    {{"Card hotline phone", "Téléphone opposition carte", "Телефон блокировки карты"}},
};

constexpr FieldTemplate kClothesSizes[] = {
    {{"Name", "Nom", "Имя"}, kDefaultTitle}, {{"Shirt", "Chemise", "Рубашка"}},
    {{"Trousers", "Pantalon", "Брюки"}},     {{"Skirt", "Jupe", "Юбка"}},
    {{"Boots", "Bottes", "Ботинки"}},
};

constexpr FieldTemplate kEmailAccount[] = {
    {{"Email", "E-mail", "Эл. почта"}, kDefaultTitle},
    kUserName,
    kPassword,
    {{"SMTP Server", "Serveur SMTP", "Сервер SMTP"}},
    {{"SMTP Port", "Port SMTP", "Порт SMTP"}},
    {{"POP Server", "Serveur POP", "Сервер POP"}},
    {{"POP Port", "Port POP", "Порт POP"}},
    {{"IMAP Server", "Serveur IMAP", "Сервер IMAP"}},
    {{"IMAP Port", "Port IMAP", "Порт IMAP"}},
    {{"Web URL", "URL du webmail", "Веб-адрес"}},
};

// These texts must equal the kWifiSecurity constants of the Wi-Fi QR builder, which compares
// against them; a changed text could leave a network without its QR code. The first one is the
// template's initial value.
constexpr std::string_view kWifiSecurityTypes[] = {"WPA / WPA2 / WPA3 (personal)", "WEP", "None (open network)",
                                                   "Enterprise (802.1X)"};
// The QR builder tests for "Yes"; "No" comes first so that the template's initial value means not
// hidden.
constexpr std::string_view kNoYes[] = {"No", "Yes"};
// The first four entries must keep this order, because the QR builder falls back to reading them
// by position; a new field belongs after them.
constexpr FieldTemplate kWifi[] = {
    {{"SSID", "SSID", "SSID"}, kDefaultTitle},
    kPassword,
    {{"Security type", "Type de sécurité", "Тип защиты"}, kNone, kWifiSecurityTypes},
    {{"Hidden network", "Réseau masqué", "Скрытая сеть"}, kNone, kNoYes},
    {{"Router admin URL", "URL admin routeur", "URL админки роутера"}},
};

constexpr FieldTemplate kSimCard[] = {
    {{"Label", "Libellé", "Метка"}, kDefaultTitle},
    {{"Carrier / operator", "Opérateur", "Оператор"}},
    {{"Phone number", "Numéro de téléphone", "Номер телефона"}},
    {{"ICCID", "ICCID", "ICCID"}},
    {{"IMSI", "IMSI", "IMSI"}},
    {{"EID (eSIM)", "EID (eSIM)", "EID (eSIM)"}},
    {{"PIN", "PIN", "PIN-код"}, kHidden},
    {{"PUK", "PUK", "PUK"}, kHidden},
    {{"PIN2", "PIN2", "PIN2"}, kHidden},
    {{"PUK2", "PUK2", "PUK2"}, kHidden},
};

constexpr FieldTemplate kServer[] = {
    kHost,
    kPort,
    kUserName,
    kPassword,
    {{"Key fingerprint / known_hosts", "Empreinte clé / known_hosts", "Отпечаток ключа / known_hosts"}},
};

constexpr FieldTemplate kIdentityDocument[] = {
    {{"Document type", "Type de document", "Тип документа"}, kDefaultTitle},
    {{"Full name", "Nom complet", "Полное имя"}},
    {{"Document number", "Numéro du document", "Номер документа"}},
    {{"Issuing country", "Pays d\u2019émission", "Страна выдачи"}},
    {{"Issue date", "Date d\u2019émission", "Дата выдачи"}},
    {{"Expiry date", "Date d\u2019expiration", "Дата окончания"}},
};

// The first three have a URI scheme in cryptoUriSchemeForNetworkLabel; "Other" has none, so its
// receive QR holds the bare address.
constexpr std::string_view kCryptoNetworks[] = {"Bitcoin", "Ethereum", "Litecoin", "Other"};
// resolveBlockchainSlots takes the first two fields as network and address when the labels do not
// both match, so these two must stay in front.
constexpr FieldTemplate kBlockchainAccount[] = {
    {{"Network", "Réseau", "Сеть"}, kDefaultTitle, kCryptoNetworks},
    {{"Public address", "Adresse publique", "Публичный адрес"}, kMultiline},
    {{"Seed or private key", "Phrase seed ou clé privée", "Сид-фраза или закрытый ключ"}, kHidden},
    {{"Exchange or app", "Exchange ou application", "Биржа или приложение"}},
};

constexpr FieldTemplate kVehicle[] = {
    {{"Make / model", "Marque / modèle", "Марка / модель"}, kDefaultTitle},
    {{"VIN", "VIN", "VIN"}},
    {{"License plate", "Plaque", "Гос. номер"}},
    {{"Registration / insurance", "Immatriculation / assurance", "Регистрация / страховка"}},
};

constexpr FieldTemplate kSoftwareLicense[] = {
    {{"Product name", "Nom du produit", "Название продукта"}, kDefaultTitle},
    {{"License key", "Clé de licence", "Лицензионный ключ"}, kMultiline},
    {{"Seats", "Sièges / postes", "Количество мест"}},
    {{"Order number", "Numéro de commande", "Номер заказа"}},
    {{"Vendor contact", "Contact fournisseur", "Контакт продавца"}},
};

// The public key must stay third: resolveSshKeysPublicKeyField returns the field at index 2 when
// no label matches. The English names also serve as lookup keys there.
constexpr FieldTemplate kSshKeys[] = {
    {{"Label", "Libellé", "Название"}, kDefaultTitle},
    {{"Private key", "Clé privée", "Закрытый ключ"}, kHidden},
    {{"Public key", "Clé publique", "Открытый ключ"}},
    {{"Key passphrase", "Phrase secrète de la clé", "Пароль ключа"}, kHidden},
};

constexpr FieldTemplate kDatabase[] = {
    kHost,     kPort,     {{"DB name", "Nom de la base", "Имя БД"}},
    kUserName, kPassword, {{"Engine type", "Moteur (ex. PostgreSQL)", "СУБД (напр. PostgreSQL)"}},
};

constexpr FieldTemplate kVpnAccount[] = {
    {{"Provider", "Fournisseur", "Провайдер"}, kDefaultTitle},
    {{"Server list", "Liste des serveurs", "Список серверов"}, kMultiline},
    kUserName,
    kPassword,
    {{"Protocol", "Protocole", "Протокол"}},
    {{"Config file note", "Note fichier de configuration", "Заметка о конфиге"}, kMultiline},
};

constexpr FieldTemplate kS3[] = {
    {{"Endpoint URL", "URL du point de terminaison", "URL конечной точки"}, kDefaultTitle},
    {{"Bucket", "Bucket", "Бакет"}},
    {{"Prefix (optional)", "Préfixe (optionnel)", "Префикс (необязательно)"}},
    {{"Region (optional)", "Région (optionnel)", "Регион (необязательно)"}},
    {{"Access key ID", "Clé d'accès", "Идентификатор ключа доступа"}},
    {{"Secret access key", "Clé secrète", "Секретный ключ доступа"}, kHidden},
};

constexpr FieldTemplate kFtpSftp[] = {
    kHost,
    kPort,
    kUserName,
    kPassword,
    {{"Root path", "Répertoire racine", "Корневой путь"}},
    {{"Passive mode", "Mode passif", "Пассивный режим"}},
};

constexpr FieldTemplate kDnsDomain[] = {
    {{"Domain name", "Nom de domaine", "Доменное имя"}, kDefaultTitle},
    {{"Registrar", "Registrar", "Регистратор"}},
    {{"Expiry", "Expiration", "Истечение"}},
    {{"Nameservers", "Serveurs DNS", "NS-серверы"}},
    {{"Registrar login", "Identifiant registrar", "Логин у регистратора"}},
};

// In display order.
constexpr TypeTemplate kTypes[] = {
    {"generic", {"", "", ""}, {}},
    {"web_site", {"Web Site", "Site web", "Веб-сайт"}, kWebSite},
    {"bank_account", {"Bank Account", "Compte bancaire", "Банковский счёт"}, kBankAccount},
    {"address", {"Address", "Adresse", "Адрес"}, kAddress},
    {"bank_card", {"Bank Card", "Carte bancaire", "Банковская карта"}, kBankCard},
    {"clothes_sizes", {"Clothes Sizes", "Tailles vêtements", "Размеры одежды"}, kClothesSizes},
    {"email_account", {"Email Account", "Compte e-mail", "Почтовый ящик"}, kEmailAccount},
    {"wifi", {"Wi\u2011Fi network", "Réseau Wi\u2011Fi", "Сеть Wi\u2011Fi"}, kWifi},
    {"sim_card", {"SIM Card", "Carte SIM", "SIM-карта"}, kSimCard},
    {"server", {"SSH / server login", "Connexion SSH / serveur", "SSH / сервер"}, kServer},
    {"identity_document", {"Identity document", "Pièce d\u2019identité", "Удостоверение личности"}, kIdentityDocument},
    {"blockchain_account", {"Cryptocurrency", "Crypto-monnaie", "Криптовалюта"}, kBlockchainAccount},
    {"vehicle", {"Vehicle", "Véhicule", "Транспортное средство"}, kVehicle},
    {"software_license", {"Software license", "Licence logicielle", "Лицензия ПО"}, kSoftwareLicense},
    {"ssh_keys", {"SSH keys", "Clés SSH", "SSH-ключи"}, kSshKeys},
    {"database", {"Database credentials", "Identifiants base de données", "Учётные данные БД"}, kDatabase},
    {"vpn_account", {"VPN account", "Compte VPN", "Аккаунт VPN"}, kVpnAccount},
    {"s3", {"S3 bucket", "Bucket S3", "S3-бакет"}, kS3},
    {"ftp_sftp", {"FTP / SFTP server", "Serveur FTP / SFTP", "Сервер FTP / SFTP"}, kFtpSftp},
    {"dns_domain", {"DNS / domain", "DNS / domaine", "DNS / домен"}, kDnsDomain},
};

// clang-format on

json::object namesJson(const Names& names) {
  // The keys are the language codes that resolveLocalizedName looks up; a further language needs a
  // member in Names and a line here.
  json::object m;
  m["en"] = names.en;
  m["fr"] = names.fr;
  m["ru"] = names.ru;
  return m;
}

json::object fieldJson(const FieldTemplate& field) {
  json::object f;
  f["type"] = field.values.empty() ? "text" : "list";
  f["name"] = namesJson(field.name);
  // A flag is stored only where it is true.
  if (field.flags & kDefaultTitle) f["default_title"] = true;
  if (field.flags & kHidden) f["hidden"] = true;
  if (field.flags & kMultiline) f["multiline"] = true;
  if (!field.values.empty()) {
    f["value"] = field.values.front();
    json::array options;
    for (std::string_view v : field.values) options.emplace_back(v);
    f["values"] = std::move(options);
  }
  if (!field.textPattern.empty()) f["textPattern"] = field.textPattern;
  return f;
}

json::object buildTable() {
  json::object table;
  for (const TypeTemplate& type : kTypes) {
    json::array fields;
    for (const FieldTemplate& field : type.fields) fields.emplace_back(fieldJson(field));
    // Appended after the type's own fields, so their positions match the tables. It also gives the
    // generic type, whose list is empty, its single field.
    fields.emplace_back(fieldJson(kNotes));
    json::object t;
    t["name"] = namesJson(type.name);
    t["fields"] = std::move(fields);
    // Boost.JSON objects keep insertion order, so iterating the table yields the types in the
    // order of kTypes. A repeated id would overwrite the earlier entry.
    table[type.id] = std::move(t);
  }
  return table;
}

}  // namespace

const boost::json::object& defaultItemTypes() {
  // Built once, on the first call, with the thread-safe initialisation C++ gives local statics.
  // The table is const, so pointers into it remain valid until static data is destroyed at exit.
  static const json::object table = buildTable();
  return table;
}

// Maps the legacy blockchain id to the current one, so both share a template. Other ids come back
// unchanged, even unknown ones, so a result is no proof that a template exists.
std::string blockTypeTemplateKey(std::string_view typeId) {
  if (typeId == kLegacyBlockchainBlockTypeId) return std::string(kBlockchainBlockTypeId);
  return std::string(typeId);
}

// Null for an id outside the table. The key conversion makes the legacy blockchain id work here
// too, so callers need not convert it first.
const boost::json::object* findItemTypeTemplate(std::string_view typeId) {
  const json::value* found = defaultItemTypes().if_contains(blockTypeTemplateKey(typeId));
  return found ? found->if_object() : nullptr;
}

// Reduces a locale to its lower-case language part: "fr-CA" and "FR_ca" both give "fr". The code
// is not checked against the table, so "de" stays "de" and resolveLocalizedName deals with the
// missing language.
std::string templateLanguageCode(std::string_view locale) {
  if (locale.empty() || locale == "default") return std::string(kTemplateFallbackLanguage);
  std::string code(locale.substr(0, locale.find_first_of("-_")));
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

std::string resolveLocalizedName(const boost::json::value& nameMap, std::string_view languageCode) {
  const json::object* names = nameMap.if_object();
  if (!names) return {};
  // An empty name counts as missing, so a blank translation leads to the fallback language; the
  // generic type, blank in all languages, ends up with "". The pointer refers into nameMap, and
  // the text is copied before returning.
  auto nonEmpty = [names](std::string_view code) -> const json::string* {
    const json::value* v = names->if_contains(code);
    const json::string* s = v ? v->if_string() : nullptr;
    return (s && !s->empty()) ? s : nullptr;
  };
  if (const json::string* s = nonEmpty(languageCode)) return std::string(*s);
  if (const json::string* s = nonEmpty(kTemplateFallbackLanguage)) return std::string(*s);
  return {};
}

std::string itemTypeName(std::string_view typeId, std::string_view languageCode) {
  const json::object* type = findItemTypeTemplate(typeId);
  if (!type) return {};
  const json::value* name = type->if_contains("name");
  return name ? resolveLocalizedName(*name, languageCode) : std::string();
}

// The role identifies a field independently of the displayed language: the fallback-language entry
// of a name map, or the text itself when the name is a plain string. templateFieldByEnglishName
// compares against it to select a template field.
std::string templateFieldRole(const boost::json::object& field) {
  const json::value* name = field.if_contains("name");
  if (!name) return {};
  if (const json::string* text = name->if_string()) return std::string(*text);
  const json::object* names = name->if_object();
  const json::value* en = names ? names->if_contains(kTemplateFallbackLanguage) : nullptr;
  return en && en->is_string() ? std::string(en->get_string()) : std::string();
}

// Goes from a label in any language to the role: in "ssh_keys", "Clé publique" gives "Public key".
// The comparison is exact, without trimming or case folding, and the first matching field wins. An
// unknown type, an unmatched label or an empty one gives "".
std::string templateFieldRoleOfLabel(std::string_view typeId, std::string_view label) {
  const json::object* type = findItemTypeTemplate(typeId);
  const json::value* fields = type ? type->if_contains("fields") : nullptr;
  if (!fields || !fields->is_array() || label.empty()) return {};
  for (const json::value& entry : fields->get_array()) {
    const json::value* name = entry.is_object() ? entry.get_object().if_contains("name") : nullptr;
    const json::object* names = name ? name->if_object() : nullptr;
    if (!names) continue;
    for (const auto& [language, text] : *names) {
      if (text.is_string() && text.get_string() == label) return templateFieldRole(entry.get_object());
    }
  }
  return {};
}

}  // namespace ostrel
