/*
 * Rates a password and shows the result as a coloured bar, a level name, a bit count and a crack
 * time. setPassword stores the analysis and an empty flag, and refresh() turns that state into
 * texts, visibility and the bar's fill. The constructor builds the child widgets before it calls
 * refresh(), which uses them without null checks. A language or parent change runs refresh() again
 * from the stored analysis, so the password is not needed a second time. An event filter and a
 * timer give the information icon its own tooltip delay.
 */
#include "app/ui/widgets/password_strength_meter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

// Light colour scheme of the program.
constexpr QRgb kThemeError = style::kErrorRed;
constexpr QRgb kSurfaceContainerHighest = style::kControlEdge;
constexpr QRgb kOutline = style::kGlyph;
constexpr QRgb kBodyInk = style::kBodyInk;
constexpr QRgb kHintInk = style::kHintInk;

constexpr int kBarHeight = 6;
constexpr qreal kBarRadius = 4;
// A score of 0 still fills 2 % of the bar, 4 px of 200, so a very poor password looks different
// from an empty field.
constexpr double kMinVisibleFill = 0.02;
constexpr int kTextPx = 12;

QColor withOpacity(QRgb rgb, qreal opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(opacity);
  return c;
}

QFont textFont(int weight) {
  QFont f;
  f.setPixelSize(kTextPx);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void setInk(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  // WindowText is the role a QLabel draws its text in; changing a copy of the palette keeps the
  // other roles.
  p.setColor(QPalette::WindowText, style::themedInk(label, color));
  label->setPalette(p);
}

}  // namespace

PasswordStrengthBar::PasswordStrengthBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("passwordStrengthBar"));
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PasswordStrengthBar::setFill(double fraction, const QColor& color) {
  // fillFraction() returns the clamped value, so 1.3 reads back as 1.
  fraction_ = std::clamp(fraction, 0.0, 1.0);
  color_ = color;
  update();
}

QSize PasswordStrengthBar::sizeHint() const { return {120, kBarHeight}; }

void PasswordStrengthBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track = rect();
  // The radius cannot exceed half the height without bulging the ends.
  const qreal radius = std::min(kBarRadius, track.height() / 2);
  // Both fills go through one clip, so the level colour follows the track's round left end, with a
  // 3 px radius on the 6 px bar. A part fill ends in a straight edge: 0.25 of a 200 px track is 50
  // px.
  QPainterPath clip;
  clip.addRoundedRect(track, radius, radius);
  painter.setClipPath(clip);
  painter.fillRect(track, withOpacity(kSurfaceContainerHighest, 0.6));
  if (fraction_ > 0) painter.fillRect(QRectF(0, 0, track.width() * fraction_, track.height()), color_);
}

PasswordStrengthMeter::PasswordStrengthMeter(QWidget* parent, bool showEmptyHint)
    : QWidget(parent), showEmptyHint_(showEmptyHint) {
  setObjectName(QStringLiteral("passwordStrengthMeter"));
  // Never taller than its rows, so the spacing between them stays as drawn.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(6);

  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(4);
  title_ = new QLabel(header_);
  title_->setObjectName(QStringLiteral("passwordStrengthTitle"));
  title_->setFont(textFont(500));
  setInk(title_, QColor::fromRgba(kBodyInk));
  info_ = new QLabel(header_);
  info_->setObjectName(QStringLiteral("passwordStrengthInfo"));
  info_->setPixmap(materialGlyphPixmap(QStringLiteral("info_outline"),
                                       style::themedInk(info_, QColor::fromRgba(kHintInk)), 16, devicePixelRatioF()));
  // Lets eventFilter() see the icon's Enter, Leave and ToolTip events before the label does.
  info_->installEventFilter(this);
  headerRow->addWidget(title_);
  headerRow->addWidget(info_);
  headerRow->addStretch(1);
  column->addWidget(header_);

  infoTimer_ = new QTimer(this);
  infoTimer_->setSingleShot(true);
  infoTimer_->setInterval(kInfoTooltipDelayMs);
  // The pointer's place is checked again when the delay is over, in case it has moved off the
  // icon. The tip opens at the icon's lower edge with the text refresh() set last.
  connect(infoTimer_, &QTimer::timeout, this, [this] {
    if (info_->underMouse() || info_->rect().contains(info_->mapFromGlobal(QCursor::pos())))
      QToolTip::showText(info_->mapToGlobal(QPoint(0, info_->height())), info_->toolTip(), info_);
  });

  bar_ = new PasswordStrengthBar(this);
  column->addWidget(bar_);

  // One rich-text line, so the crack time wraps back to the start of the line.
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("passwordStrengthSummary"));
  summary_->setFont(textFont(400));
  summary_->setTextFormat(Qt::RichText);
  summary_->setWordWrap(true);
  setInk(summary_, QColor::fromRgba(kBodyInk));
  column->addWidget(summary_);

  hint_ = new QLabel(this);
  hint_->setObjectName(QStringLiteral("passwordStrengthHint"));
  hint_->setFont(textFont(400));
  hint_->setWordWrap(true);
  setInk(hint_, QColor::fromRgba(kHintInk));
  column->addWidget(hint_);

  // Must come last, since refresh() touches the widgets made above. With no password yet, the
  // meter starts collapsed or with its hint.
  refresh();
}

void PasswordStrengthMeter::setPassword(const QString& password) {
  empty_ = password.isEmpty();
  // The size counts UTF-16 units, not characters, so an emoji outside the basic plane counts as
  // two.
  analysis_ = analyzePasswordStrength(std::u16string_view(reinterpret_cast<const char16_t*>(password.utf16()),
                                                          static_cast<std::size_t>(password.size())));
  refresh();
}

void PasswordStrengthMeter::setShowEmptyHint(bool show) {
  showEmptyHint_ = show;
  refresh();
}

QString PasswordStrengthMeter::levelLabel(const AppLocalizations& texts, PasswordStrengthLevel level) {
  switch (level) {
    case PasswordStrengthLevel::veryWeak:
      return texts.passwordStrengthVeryWeak();
    case PasswordStrengthLevel::weak:
      return texts.passwordStrengthWeak();
    case PasswordStrengthLevel::fair:
      return texts.passwordStrengthFair();
    case PasswordStrengthLevel::good:
      return texts.passwordStrengthGood();
    case PasswordStrengthLevel::strong:
      return texts.passwordStrengthStrong();
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can warn
  // when a new level has no label.
  return {};
}

QColor PasswordStrengthMeter::levelColor(PasswordStrengthLevel level) {
  switch (level) {
    case PasswordStrengthLevel::veryWeak:
      return QColor::fromRgba(kThemeError);
    case PasswordStrengthLevel::weak:
      return QColor::fromRgba(style::kStrengthWeak);
    case PasswordStrengthLevel::fair:
      return QColor::fromRgba(style::kStrengthFair);
    case PasswordStrengthLevel::good:
      return QColor::fromRgba(style::kStrengthGood);
    case PasswordStrengthLevel::strong:
      return QColor::fromRgba(style::kStrengthStrong);
  }
  return {};
}

void PasswordStrengthMeter::refresh() {
  // Looked up on each call, because the language or the parent may have changed since the last
  // one.
  const AppLocalizations& texts = appTextsOrEnglish(this);
  title_->setText(texts.passwordStrength());
  info_->setToolTip(texts.passwordStrengthInfoTooltip());
  hint_->setText(texts.passwordStrengthEmptyHint());

  // Without the hint an empty password takes no space at all.
  const bool collapsed = empty_ && !showEmptyHint_;
  // Hiding the children would still leave the 10 px top margin, so the margin and the maximum
  // height drop to 0 as well. Both are restored here as soon as there is something to show.
  layout()->setContentsMargins(0, collapsed ? 0 : 10, 0, 0);
  setMaximumHeight(collapsed ? 0 : QWIDGETSIZE_MAX);
  header_->setVisible(!collapsed);
  bar_->setVisible(!collapsed);
  // Summary and hint exclude each other: a password brings the summary, an empty field the hint if
  // it is switched on.
  summary_->setVisible(!empty_);
  hint_->setVisible(empty_ && showEmptyHint_);
  // Leaves before the analysis is read; the hidden summary keeps its old text until the next
  // password replaces it.
  if (empty_) {
    bar_->setFill(0, withOpacity(kOutline, 0.35));
    return;
  }
  const QColor color = levelColor(analysis_.level);
  bar_->setFill(std::clamp(analysis_.score, kMinVisibleFill, 1.0), color);
  const QString crackTime = QString::fromStdString(formatPasswordCrackTime(analysis_.crackSeconds, texts.isFrench()));
  // The three-argument arg() fills the places in one pass, so a percent sign inside a text is not
  // taken for a place. Both texts are escaped because the label reads rich text. The bits are
  // rounded: 41.6 shows as ~42. Only the level name takes the level colour, the rest keeps the
  // label's ink.
  summary_->setText(QStringLiteral("<span style=\"color:%1; font-weight:600\">%2</span>%3")
                        .arg(color.name(QColor::HexRgb), levelLabel(texts, analysis_.level).toHtmlEscaped(),
                             (QStringLiteral(" · ~%1 bits · ").arg(std::llround(analysis_.entropyBits)) +
                              texts.passwordStrengthCrackTime() + crackTime)
                                 .toHtmlEscaped()));
}

void PasswordStrengthMeter::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) refresh();
  QWidget::changeEvent(event);
}

bool PasswordStrengthMeter::event(QEvent* event) {
  // The language comes from the scope above, which changes with the parent.
  if (event->type() == QEvent::ParentChange) refresh();
  return QWidget::event(event);
}

bool PasswordStrengthMeter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == info_) {
    switch (event->type()) {
      case QEvent::Enter:
        // Leaving stops the timer, so a quick pass over the icon shows nothing.
        infoTimer_->start();
        break;
      case QEvent::Leave:
        infoTimer_->stop();
        QToolTip::hideText();
        break;
      case QEvent::ToolTip:
        return true;  // shown by our own, shorter delay
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel

#include "moc_password_strength_meter.cpp"
