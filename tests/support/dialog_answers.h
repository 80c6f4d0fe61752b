#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <optional>

#include "tests/support/qt_wait.h"

namespace ostrel::testing {

// The dialog of that name shown in the window now. A closed dialog lingers
// until its deferred delete, so only a visible one counts.
inline QWidget* shownDialog(const QWidget* window, const char* name) {
  for (QWidget* dialog : window->findChildren<QWidget*>(name)) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// The texts of the dialog's labels, joined by '|'.
inline QString dialogTexts(const QWidget* dialog) {
  QStringList texts;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  return texts.join('|');
}

// Waits for the field password prompt over the window and answers it: the
// password typed and confirmed, or none to cancel. The prompt's texts, or
// none when no prompt came.
inline std::optional<QString> answerPasswordPrompt(const QWidget* window, const std::optional<QString>& password,
                                                   int timeoutMs = 5000) {
  QWidget* dialog = nullptr;
  if (!waitUntil([&] { return (dialog = shownDialog(window, "passwordInputDialog")) != nullptr; }, timeoutMs)) {
    ADD_FAILURE() << "no password prompt";
    return std::nullopt;
  }
  const QString texts = dialogTexts(dialog);
  if (!password) {
    dialog->findChild<QPushButton*>("ostrelDialogCancel")->click();
  } else {
    QTest::keyClicks(dialog->findChild<QWidget*>("passwordField")->findChild<QLineEdit*>(), *password);
    dialog->findChild<QPushButton*>("ostrelDialogConfirm")->click();
  }
  return texts;
}

// Waits for the confirmation dialog over the window and presses Yes or No.
// Its texts, or none when no dialog came.
inline std::optional<QString> answerConfirmationDialog(const QWidget* window, bool yes) {
  QWidget* dialog = nullptr;
  if (!waitUntil([&] { return (dialog = shownDialog(window, "confirmationDialog")) != nullptr; })) {
    ADD_FAILURE() << "no confirmation dialog";
    return std::nullopt;
  }
  const QString texts = dialogTexts(dialog);
  dialog->findChild<QPushButton*>(yes ? "ostrelDialogConfirm" : "ostrelDialogCancel")->click();
  return texts;
}

}  // namespace ostrel::testing
