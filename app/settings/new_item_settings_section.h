#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/settings/settings.h"
#include "core/vault/short_item_type.h"

namespace ostrel {

class AppLocalizations;

// The "New item" card of the General tab: the sections a new item starts
// with, whether new sections get the default login and a generated password,
// and that login. It edits the settings record it is given in place, saves
// it at once and then calls onChanged (the host builds it again).
class NewItemSettingsSection : public QWidget {
  Q_OBJECT
 public:
  NewItemSettingsSection(std::shared_ptr<Settings> settings, std::function<void()> onChanged,
                         QWidget* parent = nullptr);

  // Every built-in type ("generic" as "Generic"), sorted by label in
  // character-code order: what the picker offers.
  static std::vector<ShortItemType> allBlockTypes(const Settings& settings, const AppLocalizations& texts);
  static QString labelForType(std::string_view type, const Settings& settings, const AppLocalizations& texts);

 private:
  void build();
  void setBlockTypes(std::vector<std::string> types);
  // Saves; the host is told unless only the login text changed (a rebuild
  // would take the field from under the user's fingers).
  void persist(bool tellHost = true);
  QCoro::Task<> addBlockType();

  std::shared_ptr<Settings> settings_;
  std::function<void()> onChanged_;
};

}  // namespace ostrel
