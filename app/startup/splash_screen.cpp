/*
 * Lays out the splash page and paints its gradient. The message is kept as a function of the
 * localizations, not as a finished string. The polish callback and setMessage() both run that
 * function and write the result to the label, which message() reads back.
 */
#include "app/startup/splash_screen.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/progress_ring.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

constexpr QRgb kSplashTop = style::kSurface;
constexpr QRgb kSplashBottom = style::kAccentContainer;

}  // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent),
      indicator_(new ProgressRing(40, QColor::fromRgba(style::kAccent), 4)),
      message_(new QLabel),
      text_([](const AppLocalizations& texts) { return texts.preparingYourVaults(); }) {
  setObjectName("splashScreen");
  message_->setObjectName("splashMessage");
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  style::applyText(message_, style::font(16, 500), QColor::fromRgba(style::kBodyInk));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(24);
  layout->addStretch(1);
  // Adding the parentless ring to this widget's layout makes the widget its owner.
  layout->addWidget(indicator_, 0, Qt::AlignHCenter);
  layout->addWidget(message_);
  layout->addStretch(1);

  // Captures this, not text_, so a later run uses whatever setMessage() stored last.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) { message_->setText(text_(texts)); });
}

QString SplashScreen::message() const { return message_->text(); }

// The function must not be empty: it is called at once, and an empty std::function throws.
void SplashScreen::setMessage(Text text) {
  text_ = std::move(text);
  message_->setText(text_(appTextsOrEnglish(this)));
}

void SplashScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient fade(0, 0, 0, height());
  fade.setColorAt(0, QColor::fromRgba(kSplashTop));
  fade.setColorAt(1, QColor::fromRgba(kSplashBottom));
  p.fillRect(rect(), fade);
}

}  // namespace ostrel

#include "moc_splash_screen.cpp"
