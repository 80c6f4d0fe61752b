#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPixmap>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/l10n/app_localizations.h"

namespace ostrel::testing {

// A text as drawn: the ink of the pen it was drawn with (at the painter's
// opacity) and where, in the painted widget's coordinates.
struct DrawnText {
  QString text;
  QColor ink;
  QRectF area;
  QFont font;
};

// A one-colour picture as drawn (an icon glyph): its ink, the colour of its
// most opaque pixel at the painter's opacity, and where it lies.
struct DrawnGlyph {
  QColor ink;
  QRectF area;
};

// The ink of a picture drawn in one colour, as icon glyphs are; invalid for
// a picture of several colours (a photo, a coloured badge) or none.
inline QColor glyphInk(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  QColor ink;
  int lowest[3] = {255, 255, 255};
  int highest[3] = {0, 0, 0};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) < 160) continue;
      const int channels[3] = {qRed(pixel), qGreen(pixel), qBlue(pixel)};
      for (int c = 0; c < 3; ++c) {
        lowest[c] = std::min(lowest[c], channels[c]);
        highest[c] = std::max(highest[c], channels[c]);
      }
      if (!ink.isValid() || qAlpha(pixel) > ink.alpha()) ink = QColor::fromRgba(pixel);
    }
  for (int c = 0; c < 3; ++c)
    if (highest[c] - lowest[c] > 48) return {};
  return ink;
}

// The texts a widget draws, as the painter hands them over: everything a
// user reads on it, whatever widget or custom painting draws it; and the
// one-colour pictures it draws, its icon glyphs.
class DrawnTextRecorder : public QPaintDevice {
 public:
  explicit DrawnTextRecorder(QSize size) : size_(size) {}

  QPaintEngine* paintEngine() const override { return &engine_; }
  QStringList texts() const { return engine_.texts; }
  const std::vector<DrawnText>& drawn() const { return engine_.drawn; }
  const std::vector<DrawnGlyph>& glyphs() const { return engine_.glyphs; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 0x7fffffff;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  class Engine : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF& to, const QPixmap& pixmap, const QRectF& from) override {
      drawImage(to, pixmap.toImage(), from, Qt::AutoColor);
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawImage(const QRectF& to, const QImage& image, const QRectF& from, Qt::ImageConversionFlags) override {
      if (to.width() < 6 || to.height() < 6 || to.width() > 96 || to.height() > 96) return;
      QColor ink = glyphInk(image.copy(from.toAlignedRect()));
      if (!ink.isValid()) return;
      ink.setAlphaF(static_cast<float>(ink.alphaF() * state->opacity()));
      glyphs.push_back({ink, state->transform().mapRect(to)});
    }
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      if (item.text().trimmed().isEmpty()) return;
      texts << item.text();
      QColor ink = state->pen().color();
      ink.setAlphaF(static_cast<float>(ink.alphaF() * state->opacity()));
      const QRectF box(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
      drawn.push_back({item.text(), ink, state->transform().mapRect(box), item.font()});
    }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
    std::vector<DrawnText> drawn;
    std::vector<DrawnGlyph> glyphs;
  };
  QSize size_;
  mutable Engine engine_;
};

// Catalogue texts shown in the other language: by default the English text
// of every entry whose French differs (and that no French text of the
// catalogue repeats), where the window speaks French; with `french`, the
// French texts where it speaks English. Matched whole against what the
// window draws, its tooltips, its buttons and its fields' placeholders. "%1"
// in an entry stands for any text.
class EnglishCatalogueScan {
 public:
  enum class Seek { english, french };
  explicit EnglishCatalogueScan(Seek seek = Seek::english) {
    const bool french = seek == Seek::french;
    QSet<QString> others;
    for (const auto& entry : AppLocalizations::table())
      others.insert(QString::fromUtf8(french ? entry.english : entry.french));
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    static const QRegularExpression letters(QStringLiteral("[A-Za-zÀ-ÿ]{2,}"));
    for (const auto& entry : AppLocalizations::table()) {
      const QString sought = QString::fromUtf8(french ? entry.french : entry.english);
      if (sought == QString::fromUtf8(french ? entry.english : entry.french) || others.contains(sought)) continue;
      // Nothing of its own to recognise: only a value ("%1") or a symbol.
      if (!QString(sought).remove(placeholder).contains(letters)) continue;
      QString pattern;
      const QStringList parts = sought.split(placeholder);
      for (int i = 0; i < parts.size(); ++i)
        pattern += (i > 0 ? QStringLiteral(".*") : QString()) + QRegularExpression::escape(parts[i]);
      patterns_.push_back(
          {QString::fromUtf8(entry.key), QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                                            QRegularExpression::DotMatchesEverythingOption)});
    }
  }

  // "key: shown text" for each text of the sought language the widget and
  // its visible children show.
  QStringList findIn(QWidget* root) const {
    QStringList shown;
    DrawnTextRecorder recorder(root->size());
    root->render(&recorder);
    shown << recorder.texts();
    const QList<QWidget*> widgets = root->findChildren<QWidget*>() << root;
    for (QWidget* widget : widgets) {
      if (!widget->isVisibleTo(root) && widget != root) continue;
      if (!widget->toolTip().isEmpty()) shown << widget->toolTip();
      if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !edit->placeholderText().isEmpty())
        shown << edit->placeholderText();
      if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        shown << button->text();
    }
    QStringList found;
    for (const QString& text : shown) {
      const QString plain = QString(text).remove(QLatin1Char('&')).trimmed();
      for (const auto& [key, pattern] : patterns_) {
        if (pattern.match(plain).hasMatch()) {
          found << key + QStringLiteral(": ") + plain;
          break;
        }
      }
    }
    found.removeDuplicates();
    return found;
  }

 private:
  struct Pattern {
    QString key;
    QRegularExpression pattern;
  };
  std::vector<Pattern> patterns_;
};

// English words left inside texts of another language ("Item parent (cliquez
// pour changer)"), which the whole-text scan above cannot see: every word of
// four letters or more that an English text of the catalogue holds and no
// French one does, and the words given besides (an English word some French
// texts of the catalogue still borrow, that a screen must not show). Matched
// as whole words, in any case, in what the window draws, its tooltips,
// buttons and placeholders.
class EnglishWordScan {
 public:
  explicit EnglishWordScan(const QStringList& alsoEnglish = {}) {
    QSet<QString> french;
    for (const auto& entry : AppLocalizations::table())
      for (const QString& word : wordsOf(QString::fromUtf8(entry.french))) french.insert(word);
    for (const auto& entry : AppLocalizations::table())
      for (const QString& word : wordsOf(QString::fromUtf8(entry.english)))
        if (word.size() >= 4 && !french.contains(word)) english_.insert(word);
    for (const QString& word : alsoEnglish) english_.insert(word.toLower());
  }

  // "word: shown text" for each English word the widget and its visible children show.
  QStringList findIn(QWidget* root) const {
    QStringList shown;
    DrawnTextRecorder recorder(root->size());
    root->render(&recorder);
    shown << recorder.texts();
    const QList<QWidget*> widgets = root->findChildren<QWidget*>() << root;
    for (QWidget* widget : widgets) {
      if (!widget->isVisibleTo(root) && widget != root) continue;
      if (!widget->toolTip().isEmpty()) shown << widget->toolTip();
      if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !edit->placeholderText().isEmpty())
        shown << edit->placeholderText();
      if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        shown << button->text();
    }
    QStringList found;
    for (const QString& text : shown)
      for (const QString& word : wordsOf(text))
        if (english_.contains(word)) found << word + QStringLiteral(": ") + text.trimmed();
    found.removeDuplicates();
    return found;
  }

 private:
  static QStringList wordsOf(const QString& text) {
    static const QRegularExpression letters(QStringLiteral("[^\\p{L}]+"));
    QStringList words = QString(text).remove(QLatin1Char('&')).toLower().split(letters, Qt::SkipEmptyParts);
    return words;
  }
  QSet<QString> english_;
};

}  // namespace ostrel::testing
