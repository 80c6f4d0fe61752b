#pragma once

// A vault's sync audit, newest first: one card per recorded exchange with
// its summary, time, direction and the user the peer's device was mapped to.
// It only reads, once, when it opens.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <vector>

#include "app/rights/rights_screen_chrome.h"
#include "core/rights/sync_audit_entry.h"

namespace ostrel {

class SyncHistoryScreen : public RightsScreenFrame {
  Q_OBJECT
 public:
  SyncHistoryScreen(const AppLocalizations& texts, std::filesystem::path vaultPath, QString vaultName,
                    ScreenNavTrail trail, QWidget* parent = nullptr);

  const std::vector<SyncAuditEntry>& entries() const { return entries_; }

  enum class DirectionStyle { received, sent, sync };
  // Decided on the lower-cased direction: "in" or "receive", else "out" or
  // "send", else sync.
  static DirectionStyle directionStyle(const std::string& direction);
  // "2026-12-16 13:05:09.120", with three more digits for microseconds.
  static QString timeText(const LocalDateTime& time);

 protected:
  void retranslate() override;

 private:
  QCoro::Task<> load();
  QWidget* buildContent();

  std::filesystem::path vaultPath_;
  QString vaultName_;
  std::vector<SyncAuditEntry> entries_;
};

}  // namespace ostrel
