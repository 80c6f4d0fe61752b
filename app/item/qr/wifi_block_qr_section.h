#pragma once

#include <QString>
#include <QWidget>

#include "core/vault/wrappers/fields_block_wrapper.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace ostrel {

// The Wi-Fi card of a Wi-Fi block in view mode: the network's join QR code,
// a button that copies its text and how to scan it on seven kinds of
// device. It never changes the item.
class WifiBlockQrSection : public QWidget {
  Q_OBJECT
 public:
  explicit WifiBlockQrSection(const QString& payload, QWidget* parent = nullptr);

  // The card for a block, or null when the block gives no usable payload
  // (not Wi-Fi, no SSID, enterprise, a password missing...).
  static WifiBlockQrSection* forBlock(const FieldsBlockWrapper& block, QWidget* parent = nullptr);

  const QString& payload() const { return payload_; }
  QPushButton* copyButton() const { return copy_; }

 private:
  QString payload_;
  QPushButton* copy_;
};

// One expandable help row: the title, and the text once expanded.
class WifiHelpTile : public QWidget {
  Q_OBJECT
 public:
  explicit WifiHelpTile(QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& text);
  bool isExpanded() const;
  void setExpanded(bool expanded);
  QToolButton* header() const { return header_; }
  QLabel* body() const { return body_; }

 private:
  QToolButton* header_;
  QLabel* body_;
};

}  // namespace ostrel
