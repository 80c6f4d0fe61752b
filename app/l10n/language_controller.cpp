#include "app/l10n/language_controller.h"

namespace ostrel {

void LanguageController::changeLanguage(const QString& locale) {
  Q_UNUSED(locale);  // the settings already hold it
  emit changed();
}

}  // namespace ostrel

// Only the .cpp files are listed in the target, so pull in the header's moc here.
#include "moc_language_controller.cpp"
