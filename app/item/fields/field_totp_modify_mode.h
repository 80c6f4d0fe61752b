#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/item/item_open_mode.h"
#include "core/utils/totp.h"

class QLabel;
class QTimer;

namespace ostrel {

class FieldEditableLabelHeader;
class FieldValueInput;

// The editor of a TOTP field: an otpauth URI or a bare Base32 secret, checked
// on every change. A text that parses is reported in its canonical URI form
// and previewed live; one that does not shows why and is never reported.
class FieldTotpModifyMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    ItemOpenMode mode = ItemOpenMode::edit;
    QString value;
    QString label;
    std::function<void()> onEditLabel;
    std::function<void(const QString&)> onUpdateValue;
  };

  explicit FieldTotpModifyMode(Params params, QWidget* parent = nullptr);
  ~FieldTotpModifyMode() override;

  // The row's new inputs: a new value other than the text replaces it.
  void updateInputs(Params params);

  QString text() const;
  FieldValueInput* input() const { return input_; }
  bool isValid() const { return config_.has_value(); }
  std::optional<TotpParseReason> parseReason() const { return reason_; }
  QString errorText() const;
  QString previewCode() const { return previewCode_; }
  std::int64_t secondsLeft() const { return secondsLeft_; }
  // The preview line as shown ("123 456", "17s"), or empty when hidden.
  QString shownPreview() const;
  QTimer* ticker() const { return ticker_; }

  void pasteFromClipboard();
  // One tick of the preview ticker.
  void tick();

 private:
  void validate(bool initial = false);
  void refreshPreview();
  void showPreview();

  Params params_;
  bool suppress_ = false;
  std::optional<TotpConfig> config_;
  std::optional<TotpParseReason> reason_;
  QString previewCode_;
  std::int64_t secondsLeft_ = 0;
  QTimer* ticker_;

  FieldEditableLabelHeader* header_;
  FieldValueInput* input_;
  QWidget* preview_;
  QLabel* previewCodeLabel_;
  QLabel* previewSeconds_;
};

}  // namespace ostrel
