#pragma once
// The read-only row of a text or list field on the item page in view mode:
// the label with its action buttons and the value, formatted by the field's
// text pattern, with tappable links, capped to three lines when multi-line,
// and masked while hidden or protected (see field_reveal.h).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/item/search/item_text_search_host.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class FieldRevealState;
class AppLocalizations;
class ItemSearchableText;

// A value laid out by a text pattern: each capital X takes the next letter
// or digit of the value, any other pattern character is copied as is, and
// what the pattern leaves over is appended.
QString formatStringByPattern(const QString& value, const QString& pattern);

struct TextLinkPiece {
  QString text;
  bool isLink = false;
};
// The text cut into plain and link pieces that together give it back exactly.
std::vector<TextLinkPiece> splitStringToLinks(const QString& text);

// "^https?://\S+$" after trimming, on one line.
bool isAbsoluteHttpUrl(const QString& text);

inline constexpr int kQrTextMaxLength = 2600;
inline constexpr int kTypeOnDeviceMaxLength = 60;

class FieldViewMode : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString value;  // the sealed text for a protected field
    QString label;
    std::optional<QString> textPattern;
    bool hidden = false;
    bool multiline = false;
    bool passwordProtected = false;
    std::int64_t vaultIdHash = 0;
    std::int64_t itemId = 0;
    std::int64_t fieldId = 0;
    bool isSshPublicKey = false;
    bool isWebsiteUrl = false;
    std::function<void(const QString&)> onUpdateValue;
  };

  explicit FieldViewMode(Params params, QWidget* parent = nullptr);
  ~FieldViewMode() override;
  void setInputs(Params params);

  const Params& params() const { return params_; }
  FieldRevealState& reveal() const { return *reveal_; }
  bool copied() const { return copied_; }
  bool overflowing() const { return overflowing_; }
  // The text the value area shows now (the mask, or the formatted value).
  QString shownText() const;
  // Offered to the QR actions: none while masked.
  std::optional<QString> plainTextForOptionalQr() const;
  bool canShowUrlQr() const;
  bool canShowSshPublicKeyQr() const;
  bool canShowGenericTextQr() const;
  int qrIconCount() const;
  std::optional<QString> plainForTypeOnDevice() const;
  // The width the label may take beside the action bar.
  int labelMaxWidth(int rowWidth) const;
  int actionButtonCount() const;

  QCoro::Task<> copyField();
  QCoro::Task<> askPasswordAndReveal();
  void revealHiddenValue();
  void concealHiddenValue();
  void hideRevealedValue();
  void openFullScreenViewer();
  QCoro::Task<> openUrlQr();
  QCoro::Task<> openSshQr();
  QCoro::Task<> openGenericTextQr();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void refreshIndicator();
  QWidget* buildValue();
  QWidget* buildActions();
  QString displayedValue() const;
  QString formatted(const QString& text) const;
  void updateOverflow();
  bool searchHitsInValue() const;
  void followSearchHost();
  void styleScroll();
  QCoro::Task<std::optional<QString>> openSealedValue();

  Params params_;
  FieldRevealState* reveal_;
  bool copied_ = false;
  bool overflowing_ = false;
  // What three lines of the value take, as it lays them out.
  int threeLines_ = 0;
  bool shownAsSearchable_ = false;
  const AppLocalizations* builtWith_ = nullptr;
  QPointer<ItemTextSearchHost> host_;
  int copyGeneration_ = 0;
  QVBoxLayout* column_;
  ItemSearchableText* label_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* valueBox_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* indicator_ = nullptr;
};

}  // namespace ostrel
