#pragma once

#include <QObject>
#include <QPalette>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace ostrel::host {

// A developer's hook for scripts/tour, off unless OSTREL_TOUR_SOCKET names a
// socket path: it answers where the window's widgets are, so the tour clicks
// and types into the real window as a user does (xdotool) without guessing
// coordinates. It reads the widget tree only; it never acts on the window
// itself, except to resize it.
//
// One request a line, UTF-8; each answer ends with a line holding a lone ".".
//   find NAME [N]   the N-th (from 0) shown widget of that objectName, the
//                   uncovered ones first: "x y w h" in screen coordinates
//   whole NAME [N]  the same widget's whole rectangle, clipped or not: where
//                   it is larger than the one find gives, the widget is cut
//   fits NAME [N]   "yes" when the same widget has the room its text asks
//                   for (a button its text's width, a wrapped label its lines)
//   read NAME [N]   the same widget's text (a label's, button's or field's;
//                   the labels, a line each, of one that draws its own)
//   text TEXT       the same for a shown button, label, tab, menu entry or view row
//                   whose text is TEXT
//   names           every shown named widget: "name class x y w h" a line
//   focus           the objectName (else the class) of the focused widget
//   edit NAME       for the shown widget of that name that is or holds a line
//                   edit: "F L", F 1 when the line edit has the keyboard, L
//                   the length of its text (never the text: it may be secret)
//   size W H        resizes the main window; "ok" once it has that size
//   texts           every shown, uncovered text and glyph a picture should
//                   read, a line each: "KIND x y w h NAME<TAB>TEXT", KIND one
//                   of text, large (a large font), glyph (an icon, a switch),
//                   placeholder, or segment (a chosen segment, "x y w h" of
//                   its track after its own); a secret field's text is never
//                   given, only "(hidden text)"
//   palette         the application palette's window, text, base and
//                   highlight colours, as #rrggbb
// Anything not found answers "none".
class TourHook : public QObject {
  Q_OBJECT
 public:
  TourHook(QWidget* window, const QString& socketPath);
  ~TourHook() override;

  // The answer to one request line, without the closing ".".
  QString answer(const QString& request) const;

 private:
  void serve(QLocalSocket* socket);

  QWidget* window_;
  std::unique_ptr<QLocalServer> server_;
};

// The hook when OSTREL_TOUR_SOCKET is set, else none.
std::unique_ptr<TourHook> tourHookFromEnvironment(QWidget* window);

// The desktop palette the tour starts the program with
// (OSTREL_TOUR_PALETTE=dark, read only with the hook on), as a dark desktop's
// colour scheme gives it to Qt.
QPalette tourDarkPalette();
void applyTourPaletteFromEnvironment();

}  // namespace ostrel::host
