#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "core/utils/password_strength.h"

class QLabel;
class QTimer;

namespace ostrel {

class AppLocalizations;

// The thin rounded bar of the meter: a track with the level colour filled to a
// fraction of its width.
class PasswordStrengthBar : public QWidget {
 public:
  explicit PasswordStrengthBar(QWidget* parent = nullptr);
  void setFill(double fraction, const QColor& color);
  double fillFraction() const { return fraction_; }
  QColor fillColor() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
  QColor color_;
};

// Shows how hard a password is to guess: a header with an information icon, a
// bar and one line with the level, the bits and a rough crack time. It keeps
// only the rating, never the password itself; its owner calls setPassword on
// every change of the text.
class PasswordStrengthMeter : public QWidget {
  Q_OBJECT
 public:
  explicit PasswordStrengthMeter(QWidget* parent = nullptr, bool showEmptyHint = false);

  void setPassword(const QString& password);
  void setShowEmptyHint(bool show);
  bool showEmptyHint() const { return showEmptyHint_; }
  const PasswordStrengthAnalysis& analysis() const { return analysis_; }

  static QString levelLabel(const AppLocalizations& texts, PasswordStrengthLevel level);
  static QColor levelColor(PasswordStrengthLevel level);

  static constexpr int kInfoTooltipDelayMs = 400;

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  bool showEmptyHint_ = false;
  bool empty_ = true;
  PasswordStrengthAnalysis analysis_;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* info_ = nullptr;
  QTimer* infoTimer_ = nullptr;
  PasswordStrengthBar* bar_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* hint_ = nullptr;
};

}  // namespace ostrel
