/*
 * Builds one row of the vault sync list: name, optional status line and one button. The status is
 * read once, in the constructor, and selects the text, its colour and whether the button cancels
 * or starts a sync. Clicks go straight to the callbacks in the parameters.
 */
#include "app/sync/vault_sync_list_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kInProgressOrange = style::kWarning;

QString redTextButtonStyle() {
  return QStringLiteral(
             "QPushButton { background: transparent; color: %1; border: none; padding: 6px 12px; font-weight: 600; }"
             "QPushButton:disabled { color: %2; }")
      .arg(style::qss(style::kErrorRed), style::qss(style::withOpacity(style::kErrorRed, 0.4)));
}

}  // namespace

VaultSyncListItem::VaultSyncListItem(VaultSyncListItemParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("vaultSyncListItem"));
  // Reads params_, since params has already been moved from. The parent serves as the source of
  // the texts when no context is given.
  const AppLocalizations& texts = appTextsOrEnglish(params_.context ? params_.context : parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  title_ = new QLabel(params_.vaultName);
  title_->setObjectName(QStringLiteral("vaultSyncTitle"));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  // Room for two lines of the title font: a line spacing of 17 gives 17 * 2 + 2 = 36 pixels.
  // Longer names are cut off there.
  title_->setMaximumHeight(QFontMetrics(style::font(14, 500)).lineSpacing() * 2 + 2);
  style::applyText(title_, style::font(14, 500), QColor::fromRgba(style::kTitleInk));
  column->addWidget(title_);
  subtitle_ = new QLabel();
  subtitle_->setObjectName(QStringLiteral("vaultSyncSubtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  column->addWidget(subtitle_);
  row->addLayout(column, 1);

  // These defaults are the idle row: no status line and a start button. The cases below change
  // only what differs.
  QString subtitle;
  QRgb colour = style::kHintInk;
  bool cancel = false;
  switch (params_.status) {
    case VaultSyncStatus::idle:
      break;
    case VaultSyncStatus::waitingForApproval:
      subtitle = texts.p2pWaitingForPeer();
      colour = kInProgressOrange;
      cancel = true;
      break;
    // Leaves the status line empty; only the cancel button tells this state from idle.
    case VaultSyncStatus::synchronizing:
      cancel = true;
      break;
    case VaultSyncStatus::completed:
      subtitle = params_.lastSyncText;
      break;
    case VaultSyncStatus::canceled:
      subtitle = texts.p2pSyncFailed();
      colour = style::kErrorRed;
      break;
  }
  // One line, cut with an ellipsis where it does not fit.
  subtitle_->setText(subtitle);
  style::applyText(subtitle_, style::font(12), QColor::fromRgba(colour));
  // A hidden label takes no space, so the title stands alone in the column.
  subtitle_->setVisible(!subtitle.isEmpty());
  subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  if (cancel) {
    button_ = new QPushButton(texts.cancel());
    button_->setObjectName(QStringLiteral("vaultSyncCancel"));
    button_->setStyleSheet(redTextButtonStyle());
    button_->setCursor(Qt::PointingHandCursor);
    // Without a callback the button is shown but disabled. The click handler tests again because
    // calling an empty std::function throws.
    button_->setEnabled(static_cast<bool>(params_.onCancel));
    connect(button_, &QPushButton::clicked, this, [this] {
      if (params_.onCancel) params_.onCancel();
    });
  } else {
    // Completed and canceled rows get this button too, so the sync can be started again from them.
    button_ = styledButton(texts.p2pSynchronize(), ostrelSoftFilledButtonStyle(), QStringLiteral("vaultSyncStart"));
    button_->setEnabled(static_cast<bool>(params_.onSync));
    connect(button_, &QPushButton::clicked, this, [this] {
      if (params_.onSync) params_.onSync();
    });
  }
  row->addWidget(button_, 0, Qt::AlignVCenter);
}

QWidget* buildVaultSyncListItem(VaultSyncListItemParams params) { return new VaultSyncListItem(std::move(params)); }

}  // namespace ostrel

#include "moc_vault_sync_list_item.cpp"
