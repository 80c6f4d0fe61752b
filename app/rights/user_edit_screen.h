#pragma once

// Creates a user, or edits, removes and inspects one. The record is written
// whole: its uid, known uids and custom fields stay as loaded.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/rights_user.h"

class QPushButton;

namespace ostrel {

class OstrelTextField;

class UserEditScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  // The description wraps and grows up to this many lines.
  static constexpr int kDescriptionLines = 3;

  UserEditScreen(const AppLocalizations& texts, std::optional<std::string> userId, ScreenNavTrail trail,
                 QWidget* parent = nullptr);

  bool isNew() const { return !userId_.has_value(); }
  bool isSaving() const { return saving_; }
  const std::optional<RightsUser>& loadedUser() const { return user_; }

  QCoro::Task<> save();
  QCoro::Task<> remove();

 private:
  QCoro::Task<> load();
  QWidget* buildForm();
  void setSaving(bool saving);

  std::optional<std::string> userId_;
  ScreenNavTrail trail_;
  std::optional<RightsUser> user_;
  bool saving_ = false;
  OstrelTextField* name_ = nullptr;
  OstrelTextField* description_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* removeButton_ = nullptr;
};

}  // namespace ostrel
