#pragma once

#include <QString>
#include <QWidget>

#include "core/vault/wrappers/fields_block_wrapper.h"

class QLabel;
class QPushButton;

namespace ostrel {

class OstrelTextField;

// "Receive as QR" under a crypto-wallet block in view mode: turns the
// block's public address, with an optional amount and label typed here,
// into a payment-request QR code. The amount and label are never written to
// the item.
class CryptoBlockQrSection : public QWidget {
  Q_OBJECT
 public:
  // The block is read again on every change (see setBlock).
  explicit CryptoBlockQrSection(FieldsBlockWrapper block, QWidget* parent = nullptr);
  ~CryptoBlockQrSection() override;

  // The card rebuilt over a new copy of the item.
  void setBlock(FieldsBlockWrapper block);

  QString networkValue() const;
  QString addressValue() const;
  QString payload() const;
  // "Bitcoin · 1A2b3C4d5E6f…": the network, then the address shortened past
  // 24 characters; the address alone without a network.
  QString qrSubtitle() const;

  OstrelTextField* amountField() const { return amount_; }
  OstrelTextField* labelField() const { return label_; }
  QPushButton* showQrButton() const { return showQr_; }

 private:
  void rebuild();
  void showQr();

  FieldsBlockWrapper block_;
  OstrelTextField* amount_;
  OstrelTextField* label_;
  QPushButton* showQr_;
  QLabel* missingAddress_;
};

}  // namespace ostrel
