#pragma once

#include <QObject>
#include <QString>

namespace ostrel {

// The signal that the user picked another language. It holds no language of
// its own: the chosen code lives in the settings ("en", "fr" or "default"),
// and the root widget rebuilds the application from there when `changed`
// fires. Created once at start-up, before the root widget.
class LanguageController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Called after the new code was put into the settings and before they are
  // saved; only notifies.
  void changeLanguage(const QString& locale);

 signals:
  void changed();
};

}  // namespace ostrel
