#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "core/utils/totp.h"

class QLabel;
class QTimer;

namespace ostrel {

class AppLocalizations;

// A one-time code shown in two halves: "123 456", "123 4567", "1234 5678".
QString formatTotpPreviewCode(const QString& code);
// The code of this moment and the seconds it has left, by the clock of the
// context's services (the system's outside the App).
std::pair<QString, std::int64_t> totpCodeNow(const TotpConfig& config, const QWidget* context);
// The message of a parse failure in the language of `texts`.
QString localizedTotpParseError(const AppLocalizations& texts, std::optional<TotpParseReason> reason);

// The countdown ring beside a code: the filled part grows as the period runs out.
class TotpCountdownRing : public QWidget {
  Q_OBJECT
 public:
  explicit TotpCountdownRing(QWidget* parent = nullptr);
  void setProgress(std::int64_t secondsLeft, std::int64_t period);
  // 1 - clamp(secondsLeft / period, 0, 1).
  double filled() const { return filled_; }
  std::int64_t secondsLeft() const { return secondsLeft_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::int64_t secondsLeft_ = 0;
  double filled_ = 0;
};

// A TOTP field of an item opened for reading: the live code with its
// countdown, refreshed every second, copying of the code, and the otpauth URI
// (shown, copied or as a setup QR) only on request. It never changes the value.
class FieldTotpViewMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString value;
    QString label;
  };

  explicit FieldTotpViewMode(Params params, QWidget* parent = nullptr);
  ~FieldTotpViewMode() override;

  // The row's new inputs: a new value closes the URI block and is parsed again.
  void updateInputs(Params params);

  bool isParsed() const { return config_.has_value(); }
  std::optional<TotpParseReason> parseReason() const { return reason_; }
  QString code() const { return code_; }
  std::int64_t secondsLeft() const { return secondsLeft_; }
  bool isUriShown() const { return uriShown_; }
  bool isCopiedShown() const { return copied_; }
  QString subtitle() const;
  // What the view shows now, for the tests: the code line, the warning, the raw text.
  QString shownCode() const;
  QString shownReason() const;
  QString shownRawValue() const;
  QTimer* ticker() const { return ticker_; }
  TotpCountdownRing* ring() const { return ring_; }

  // One tick of the ticker: a new code and countdown from the clock.
  void tick();
  void copyCode();
  void copyUri();
  void toggleUri();
  QCoro::Task<> onShowSetupQr();

 private:
  void parseValue();
  void refresh();
  void rebuild();
  void buildParsed(const AppLocalizations& texts);
  void buildUnparsable(const AppLocalizations& texts);
  void refreshCode();

  Params params_;
  std::optional<TotpConfig> config_;
  std::optional<TotpParseReason> reason_;
  QString code_;
  std::int64_t secondsLeft_ = 0;
  bool uriShown_ = false;
  bool copied_ = false;
  QTimer* ticker_;
  QTimer* copiedDelay_;
  const AppLocalizations* texts_ = nullptr;

  QWidget* body_ = nullptr;
  class ItemSearchableText* codeLabel_ = nullptr;
  QLabel* copiedChip_ = nullptr;
  QLabel* reasonLabel_ = nullptr;
  ItemSearchableText* rawLabel_ = nullptr;
  TotpCountdownRing* ring_ = nullptr;
};

}  // namespace ostrel
