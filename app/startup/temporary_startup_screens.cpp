/*
 * Builds two plain pages, one that unlocks the app and one that sets its password, each with
 * password fields and an OK button centred in a column. Every submit starts a coroutine whose task
 * is dropped, so exceptions end inside it. The lock page reports to no callback; its effect is
 * only on AppLockService, whereas the setup page calls onComplete after a stored password.
 */
#include "app/startup/temporary_startup_screens.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {
namespace {

// The field has no parent yet; adding it to the page's layout gives it one. The hints ask input
// methods not to remember or predict what is typed.
QLineEdit* passwordField(const QString& name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  field->setMaximumWidth(320);
  return field;
}

QCoro::Task<> unlock(QPointer<QLineEdit> field) {
  AppLockService& lock = AppServices::of(field).appLock();
  // Copied before the wait, so the field may be destroyed while the service works without
  // affecting the attempt.
  const QString password = field->text();
  try {
    co_await lock.unlockWithPassword(password);
  } catch (const std::exception&) {
  }
}

QCoro::Task<> storePassword(QPointer<QLineEdit> first, QPointer<QLineEdit> second, std::function<void()> onComplete) {
  AppLockService& lock = AppServices::of(first).appLock();
  try {
    const bool stored = co_await lock.setPassword(first->text(), second->text());
    // The page may have gone during the wait. The guarded pointer then is null and onComplete is
    // not called, even though the password was stored.
    if (stored && first) onComplete();
  } catch (const std::exception&) {
  }
}

}  // namespace

QWidget* makeTemporaryLockScreen() {
  auto* page = new QWidget;
  page->setObjectName("temporaryLockScreen");
  auto* field = passwordField("temporaryLockPassword");
  auto* button = new QPushButton(AppLocalizations::lookup("en").ok());
  button->setObjectName("temporaryUnlockButton");
  auto* layout = new QVBoxLayout(page);
  layout->addStretch();
  layout->addWidget(field, 0, Qt::AlignHCenter);
  layout->addWidget(button, 0, Qt::AlignHCenter);
  layout->addStretch();
  // The field is the context object, so it is alive when the coroutine starts and uses it to find
  // the services. The button and the Return key take the same path.
  QObject::connect(button, &QPushButton::clicked, field, [field] { unlock(field); });
  QObject::connect(field, &QLineEdit::returnPressed, field, [field] { unlock(field); });
  return page;
}

QWidget* makeTemporarySetupWizard(std::function<void()> onComplete) {
  auto* page = new QWidget;
  page->setObjectName("temporarySetupWizard");
  auto* first = passwordField("temporarySetupPassword");
  auto* second = passwordField("temporarySetupConfirmation");
  auto* button = new QPushButton(AppLocalizations::lookup("en").ok());
  button->setObjectName("temporarySetupButton");
  auto* layout = new QVBoxLayout(page);
  layout->addStretch();
  layout->addWidget(first, 0, Qt::AlignHCenter);
  layout->addWidget(second, 0, Qt::AlignHCenter);
  layout->addWidget(button, 0, Qt::AlignHCenter);
  layout->addStretch();
  QObject::connect(button, &QPushButton::clicked, first,
                   [first, second, onComplete] { storePassword(first, second, onComplete); });
  return page;
}

}  // namespace ostrel
