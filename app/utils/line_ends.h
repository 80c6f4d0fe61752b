#pragma once

#include <QString>

namespace ostrel {

// Qt's text editors break lines at CR LF, CR and LF alike and give every
// break back as LF, so a value imported with Windows line ends comes back
// from its editor one character shorter per line.

// The editor's text with the line ends of `original`, the value the editor
// was given: `original` itself when the text is what the editor made of it
// (nothing was changed), else every LF as `original` ends its lines (CR LF
// when it holds one, CR when it holds only bare CRs).
QString withLineEndsOf(const QString& edited, const QString& original);

}  // namespace ostrel
