/*
 * Sets a widget's texts at once and again on each polish, show or language change of that widget.
 * The later calls come from an event filter that looks the language up anew each time and only
 * observes: the event still goes on to the widget.
 */
#include "app/ui/widgets/texts_when_polished.h"

#include <QEvent>
#include <QWidget>

#include "app/l10n/app_localizations.h"

namespace ostrel {
namespace {

class PolishWatcher : public QObject {
 public:
  PolishWatcher(QWidget* widget, std::function<void(const AppLocalizations&)> apply)
      : QObject(widget), widget_(widget), apply_(std::move(apply)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ &&
        (event->type() == QEvent::Polish || event->type() == QEvent::Show || event->type() == QEvent::LanguageChange))
      apply_(appTextsOrEnglish(widget_));
    return QObject::eventFilter(watched, event);
  }

 private:
  // Also the parent of this object, which is deleted with the widget.
  QWidget* widget_;
  std::function<void(const AppLocalizations&)> apply_;
};

}  // namespace

void applyTextsWhenPolished(QWidget* widget, std::function<void(const AppLocalizations&)> apply) {
  // Runs before the callback is moved into the watcher.
  apply(appTextsOrEnglish(widget));
  new PolishWatcher(widget, std::move(apply));
}

}  // namespace ostrel
