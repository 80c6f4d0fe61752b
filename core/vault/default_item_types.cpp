#include "core/vault/default_item_types.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <initializer_list>

namespace ostrel {
namespace {

namespace json = boost::json;

enum Flag : unsigned {
  kNone = 0,
  kDefaultTitle = 1u << 0,
  kHidden = 1u << 1,
  kMultiline = 1u << 2,
};

json::object names(std::string_view en, std::string_view fr, std::string_view ru) {
  json::object m;
  m["en"] = en;
  m["fr"] = fr;
  m["ru"] = ru;
  return m;
}

json::object field(std::string_view kind, std::string_view en, std::string_view fr, std::string_view ru,
                   unsigned flags) {
  json::object f;
  f["type"] = kind;
  f["name"] = names(en, fr, ru);
  // A flag is stored only where it is true.
  if (flags & kDefaultTitle) f["default_title"] = true;
  if (flags & kHidden) f["hidden"] = true;
  if (flags & kMultiline) f["multiline"] = true;
  return f;
}

json::value text(std::string_view en, std::string_view fr, std::string_view ru, unsigned flags = kNone) {
  return field("text", en, fr, ru, flags);
}

json::value list(std::string_view en, std::string_view fr, std::string_view ru, unsigned flags,
                 std::initializer_list<std::string_view> values, std::string_view chosen) {
  json::object f = field("list", en, fr, ru, flags);
  f["value"] = chosen;
  json::array options;
  for (std::string_view v : values) options.emplace_back(v);
  f["values"] = std::move(options);
  return f;
}

json::value notes() { return text("Notes", "Remarques", "Заметки", kMultiline); }

void addType(json::object& table, std::string_view id, std::string_view en, std::string_view fr, std::string_view ru,
             std::initializer_list<json::value> fields) {
  json::object t;
  t["name"] = names(en, fr, ru);
  json::array list(fields.begin(), fields.end());
  list.push_back(notes());  // every type ends with the same notes field
  t["fields"] = std::move(list);
  table[id] = std::move(t);
}

// Exact characters matter here: U+2011 in "Wi-Fi" names, U+2019 in several
// French labels (but an ASCII apostrophe in "Clé d'accès"), "ё" in Russian.
#define NBH "\u2011"
#define RSQ "\u2019"

json::object buildTable() {
  json::object t;
  addType(t, "generic", "", "", "", {});
  addType(t, "web_site", "Web Site", "Site web", "Веб-сайт",
          {
              text("URL", "URL", "URL", kDefaultTitle),
              text("Login", "Identifiant", "Логин"),
              text("Password", "Mot de passe", "Пароль", kHidden),
          });
  addType(t, "bank_account", "Bank Account", "Compte bancaire", "Банковский счёт",
          {
              text("Bank Name", "Nom de la banque", "Название банка", kDefaultTitle),
              text("Account type", "Type de compte", "Тип счёта", kDefaultTitle),
              text("Account Number", "Numéro de compte", "Номер счёта"),
              text("SWIFT/BIC Code", "Code SWIFT/BIC", "SWIFT/BIC"),
              text("ABA/Routing #", "ABA/Routing #", "ABA/маршрут #"),
              text("IBAN", "IBAN", "IBAN"),
              text("Web Site Address", "Adresse du site web", "Адрес сайта"),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("Phone", "Téléphone", "Телефон"),
          });
  addType(t, "address", "Address", "Adresse", "Адрес",
          {
              text("Address", "Adresse", "Адрес"),
              text("Apartment, suite, etc.", "Appartement, bureau, etc.", "Квартира, офис и т.д."),
              text("Postal code", "Code postal", "Индекс"),
              text("City", "Ville", "Город"),
              text("Province/region", "Province/région", "Область / регион"),
              text("Country", "Pays", "Страна"),
          });
  {
    json::value expiry = text("Expiration Date", "Date d" RSQ "expiration", "Срок действия");
    expiry.as_object()["textPattern"] = "XX/XX";
    addType(t, "bank_card", "Bank Card", "Carte bancaire", "Банковская карта",
            {
                text("Bank Card", "Carte bancaire", "Карта", kDefaultTitle),
                text("Provider", "Émetteur", "Платёжная система"),
                text("Card Type", "Type de carte", "Тип карты"),
                text("Card Number", "Numéro de carte", "Номер карты"),
                expiry,
                text("PIN", "NIP", "PIN-код", kHidden),
                text("Name on Card", "Nom sur la carte", "Имя на карте"),
                text("Security code (CVC/CVV)", "Code de sécurité (CVC/CVV)", "Код безопасности (CVC/CVV)"),
                text("URL", "URL", "URL"),
                text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
                text("Password", "Mot de passe", "Пароль", kHidden),
                text("Card hotline phone", "Téléphone opposition carte", "Телефон блокировки карты"),
            });
  }
  addType(t, "clothes_sizes", "Clothes Sizes", "Tailles vêtements", "Размеры одежды",
          {
              text("Name", "Nom", "Имя", kDefaultTitle),
              text("Shirt", "Chemise", "Рубашка"),
              text("Trousers", "Pantalon", "Брюки"),
              text("Skirt", "Jupe", "Юбка"),
              text("Boots", "Bottes", "Ботинки"),
          });
  addType(t, "email_account", "Email Account", "Compte e-mail", "Почтовый ящик",
          {
              text("Email", "E-mail", "Эл. почта", kDefaultTitle),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("SMTP Server", "Serveur SMTP", "Сервер SMTP"),
              text("SMTP Port", "Port SMTP", "Порт SMTP"),
              text("POP Server", "Serveur POP", "Сервер POP"),
              text("POP Port", "Port POP", "Порт POP"),
              text("IMAP Server", "Serveur IMAP", "Сервер IMAP"),
              text("IMAP Port", "Port IMAP", "Порт IMAP"),
              text("Web URL", "URL du webmail", "Веб-адрес"),
          });
  addType(t, "wifi", "Wi" NBH "Fi network", "Réseau Wi" NBH "Fi", "Сеть Wi" NBH "Fi",
          {
              text("SSID", "SSID", "SSID", kDefaultTitle),
              text("Password", "Mot de passe", "Пароль", kHidden),
              list("Security type", "Type de sécurité", "Тип защиты", kNone,
                   {"WPA / WPA2 / WPA3 (personal)", "WEP", "None (open network)", "Enterprise (802.1X)"},
                   "WPA / WPA2 / WPA3 (personal)"),
              list("Hidden network", "Réseau masqué", "Скрытая сеть", kNone, {"No", "Yes"}, "No"),
              text("Router admin URL", "URL admin routeur", "URL админки роутера"),
          });
  addType(t, "sim_card", "SIM Card", "Carte SIM", "SIM-карта",
          {
              text("Label", "Libellé", "Метка", kDefaultTitle),
              text("Carrier / operator", "Opérateur", "Оператор"),
              text("Phone number", "Numéro de téléphone", "Номер телефона"),
              text("ICCID", "ICCID", "ICCID"),
              text("IMSI", "IMSI", "IMSI"),
              text("EID (eSIM)", "EID (eSIM)", "EID (eSIM)"),
              text("PIN", "PIN", "PIN-код", kHidden),
              text("PUK", "PUK", "PUK", kHidden),
              text("PIN2", "PIN2", "PIN2", kHidden),
              text("PUK2", "PUK2", "PUK2", kHidden),
          });
  addType(t, "server", "SSH / server login", "Connexion SSH / serveur", "SSH / сервер",
          {
              text("Host", "Hôte", "Хост", kDefaultTitle),
              text("Port", "Port", "Порт"),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("Key fingerprint / known_hosts", "Empreinte clé / known_hosts", "Отпечаток ключа / known_hosts"),
          });
  addType(t, "identity_document", "Identity document", "Pièce d" RSQ "identité", "Удостоверение личности",
          {
              text("Document type", "Type de document", "Тип документа", kDefaultTitle),
              text("Full name", "Nom complet", "Полное имя"),
              text("Document number", "Numéro du document", "Номер документа"),
              text("Issuing country", "Pays d" RSQ "émission", "Страна выдачи"),
              text("Issue date", "Date d" RSQ "émission", "Дата выдачи"),
              text("Expiry date", "Date d" RSQ "expiration", "Дата окончания"),
          });
  addType(t, "blockchain_account", "Cryptocurrency", "Crypto-monnaie", "Криптовалюта",
          {
              list("Network", "Réseau", "Сеть", kDefaultTitle, {"Bitcoin", "Ethereum", "Litecoin", "Other"}, "Bitcoin"),
              text("Public address", "Adresse publique", "Публичный адрес", kMultiline),
              text("Seed or private key", "Phrase seed ou clé privée", "Сид-фраза или закрытый ключ", kHidden),
              text("Exchange or app", "Exchange ou application", "Биржа или приложение"),
          });
  addType(t, "vehicle", "Vehicle", "Véhicule", "Транспортное средство",
          {
              text("Make / model", "Marque / modèle", "Марка / модель", kDefaultTitle),
              text("VIN", "VIN", "VIN"),
              text("License plate", "Plaque", "Гос. номер"),
              text("Registration / insurance", "Immatriculation / assurance", "Регистрация / страховка"),
          });
  addType(t, "software_license", "Software license", "Licence logicielle", "Лицензия ПО",
          {
              text("Product name", "Nom du produit", "Название продукта", kDefaultTitle),
              text("License key", "Clé de licence", "Лицензионный ключ", kMultiline),
              text("Seats", "Sièges / postes", "Количество мест"),
              text("Order number", "Numéro de commande", "Номер заказа"),
              text("Vendor contact", "Contact fournisseur", "Контакт продавца"),
          });
  addType(t, "ssh_keys", "SSH keys", "Clés SSH", "SSH-ключи",
          {
              text("Label", "Libellé", "Название", kDefaultTitle),
              text("Private key", "Clé privée", "Закрытый ключ", kHidden),
              text("Public key", "Clé publique", "Открытый ключ"),
              text("Key passphrase", "Phrase secrète de la clé", "Пароль ключа", kHidden),
          });
  addType(t, "database", "Database credentials", "Identifiants base de données", "Учётные данные БД",
          {
              text("Host", "Hôte", "Хост", kDefaultTitle),
              text("Port", "Port", "Порт"),
              text("DB name", "Nom de la base", "Имя БД"),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("Engine type", "Moteur (ex. PostgreSQL)", "СУБД (напр. PostgreSQL)"),
          });
  addType(t, "vpn_account", "VPN account", "Compte VPN", "Аккаунт VPN",
          {
              text("Provider", "Fournisseur", "Провайдер", kDefaultTitle),
              text("Server list", "Liste des serveurs", "Список серверов", kMultiline),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("Protocol", "Protocole", "Протокол"),
              text("Config file note", "Note fichier de configuration", "Заметка о конфиге", kMultiline),
          });
  addType(t, "s3", "S3 bucket", "Bucket S3", "S3-бакет",
          {
              text("Endpoint URL", "URL du point de terminaison", "URL конечной точки", kDefaultTitle),
              text("Bucket", "Bucket", "Бакет"),
              text("Prefix (optional)", "Préfixe (optionnel)", "Префикс (необязательно)"),
              text("Region (optional)", "Région (optionnel)", "Регион (необязательно)"),
              text("Access key ID", "Clé d'accès", "Идентификатор ключа доступа"),
              text("Secret access key", "Clé secrète", "Секретный ключ доступа", kHidden),
          });
  addType(t, "ftp_sftp", "FTP / SFTP server", "Serveur FTP / SFTP", "Сервер FTP / SFTP",
          {
              text("Host", "Hôte", "Хост", kDefaultTitle),
              text("Port", "Port", "Порт"),
              text("User Name", "Nom d" RSQ "utilisateur", "Имя пользователя"),
              text("Password", "Mot de passe", "Пароль", kHidden),
              text("Root path", "Répertoire racine", "Корневой путь"),
              text("Passive mode", "Mode passif", "Пассивный режим"),
          });
  addType(t, "dns_domain", "DNS / domain", "DNS / domaine", "DNS / домен",
          {
              text("Domain name", "Nom de domaine", "Доменное имя", kDefaultTitle),
              text("Registrar", "Registrar", "Регистратор"),
              text("Expiry", "Expiration", "Истечение"),
              text("Nameservers", "Serveurs DNS", "NS-серверы"),
              text("Registrar login", "Identifiant registrar", "Логин у регистратора"),
          });
  return t;
}

#undef NBH
#undef RSQ

}  // namespace

const boost::json::object& defaultItemTypes() {
  static const json::object table = buildTable();
  return table;
}

std::string blockTypeTemplateKey(std::string_view typeId) {
  if (typeId == kLegacyBlockchainBlockTypeId) return std::string(kBlockchainBlockTypeId);
  return std::string(typeId);
}

const boost::json::object* findItemTypeTemplate(std::string_view typeId) {
  const json::value* found = defaultItemTypes().if_contains(blockTypeTemplateKey(typeId));
  return found ? found->if_object() : nullptr;
}

std::string templateLanguageCode(std::string_view locale) {
  if (locale.empty() || locale == "default") return std::string(kTemplateFallbackLanguage);
  std::string code(locale.substr(0, locale.find_first_of("-_")));
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code;
}

std::string resolveLocalizedName(const boost::json::value& nameMap, std::string_view languageCode) {
  const json::object* names = nameMap.if_object();
  if (!names) return {};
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

}  // namespace ostrel
