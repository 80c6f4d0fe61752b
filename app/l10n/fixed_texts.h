#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"

namespace ostrel {

// The catalogue texts a widget gives its parts once, kept so that its
// retranslate() gives them again in the window's new language:
//   heading_ = fixed_.text(new QLabel(texts.p2pConnectHeading()), &AppLocalizations::p2pConnectHeading);
//   void retranslate() { fixed_.apply(appTextsOrEnglish(this)); ...the texts that follow a state... }
// A part deleted meanwhile is skipped.
class FixedTexts {
 public:
  using Text = QString (AppLocalizations::*)() const;

  // A label's or a button's text.
  template <typename Widget>
  Widget* text(Widget* widget, Text said) {
    setters_.push_back([part = QPointer<Widget>(widget), said](const AppLocalizations& texts) {
      if (part) part->setText((texts.*said)());
    });
    return widget;
  }
  QLineEdit* placeholder(QLineEdit* field, Text said) {
    setters_.push_back([part = QPointer<QLineEdit>(field), said](const AppLocalizations& texts) {
      if (part) part->setPlaceholderText((texts.*said)());
    });
    return field;
  }
  // The tooltip, and the accessible name a screen reader says.
  template <typename Widget>
  Widget* toolTip(Widget* widget, Text said) {
    setters_.push_back([part = QPointer<Widget>(widget), said](const AppLocalizations& texts) {
      if (!part) return;
      part->setToolTip((texts.*said)());
      part->setAccessibleName((texts.*said)());
    });
    return widget;
  }
  // Anything else a part says, given by `set`.
  void add(std::function<void(const AppLocalizations&)> set) { setters_.push_back(std::move(set)); }

  void apply(const AppLocalizations& texts) const {
    for (const auto& set : setters_) set(texts);
  }

 private:
  std::vector<std::function<void(const AppLocalizations&)>> setters_;
};

}  // namespace ostrel
