#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/vault/vault_list.h"

namespace ostrel {

class Vault;
class VaultSettings;

// The page of the vault settings of one open vault: the form in the
// language the settings name when it opens, and the deletion of the vault.
// Push it on the window's navigator; it pops itself when the form is done,
// when the vault is deleted, and when the vault closes meanwhile.
class VaultSettingsWidget : public QWidget {
  Q_OBJECT
 public:
  explicit VaultSettingsWidget(Vault* vault, QWidget* parent = nullptr);
  ~VaultSettingsWidget() override;

  VaultSettings* form() const { return form_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void close();
  void retranslate();
  QCoro::Task<> deleteVault();

  std::string vaultId_;
  std::string vaultName_;
  VaultSettings* form_;
  ListenerList::Id openListener_ = 0;
  bool closing_ = false;
  // The language the form's texts were last given in.
  QString shownLanguage_;
};

}  // namespace ostrel
