#pragma once

class QWidget;

namespace ostrel {

class AppLocalizations;

// Gives every text `root` shows that is a catalogue text of `from` (a
// label's, a button's, a screen title's, a field's placeholder or floating
// label, a tooltip; with one value such as a name, kept) the same entry's
// text of `to`. For parts built from texts handed over as
// plain strings (a dialog's title, message and buttons), which keep no key to
// be set again from.
void retranslateShownTexts(QWidget* root, const AppLocalizations& from, const AppLocalizations& to);

}  // namespace ostrel
