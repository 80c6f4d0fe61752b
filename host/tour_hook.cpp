#include "host/tour_hook.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace ostrel::host {
namespace {

// A place on the screen a request found, and whether a click there reaches it.
struct Spot {
  QRect rect;
  bool uncovered = false;
  // The whole rectangle, clipped or not: a shown part smaller than it is cut.
  QRect whole;
  QString text;
  // Whether the widget has the room its own text asks for.
  bool fits = true;
};

// A button narrower than its text, or a wrapped label shorter than its lines,
// draws its text cut however whole the widget shows.
bool hasRoomForItsText(const QWidget* w) {
  if (qobject_cast<const QAbstractButton*>(w)) return w->width() >= w->sizeHint().width();
  if (const auto* label = qobject_cast<const QLabel*>(w); label && label->wordWrap())
    return label->height() >= label->heightForWidth(label->width());
  return true;
}

// The part of the widget's rectangle its ancestors do not clip, in screen
// coordinates: a row scrolled out of its view has none.
QRect shownRect(const QWidget* w, QRect local) {
  QRect shown(w->mapToGlobal(local.topLeft()), local.size());
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    shown &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    if (p->isWindow()) break;
  }
  return shown;
}

bool isShown(const QWidget* w) { return w->isVisible() && w->window()->isVisible() && !w->window()->isMinimized(); }

Spot spotOf(const QWidget* w, QRect local) {
  Spot spot{shownRect(w, local)};
  spot.whole = QRect(w->mapToGlobal(local.topLeft()), local.size());
  if (spot.rect.isEmpty()) return spot;
  const QWidget* top = QApplication::widgetAt(spot.rect.center());
  spot.uncovered = top && (top == w || w->isAncestorOf(top));
  return spot;
}

QString plainText(const QString& text) {
  return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

QString buttonText(QString text) {
  // A mnemonic's "&" is not drawn; "&&" is one "&".
  text.replace(QLatin1String("&&"), QChar(0x1));
  text.remove(u'&');
  text.replace(QChar(0x1), u'&');
  return text;
}

// What the user reads on the widget: a label's, button's or field's text.
QString shownText(const QWidget* w) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return buttonText(button->text());
  if (const auto* label = qobject_cast<const QLabel*>(w)) return plainText(label->text());
  if (const QVariant drawn = w->property("drawnLabels"); drawn.isValid()) return drawn.toStringList().join(u'\n');
  // A secret field's text never leaves the program, hidden or shown.
  if (const auto* field = qobject_cast<const QLineEdit*>(w))
    return field->echoMode() == QLineEdit::Normal && !field->inputMethodHints().testFlag(Qt::ImhSensitiveData)
               ? field->text()
               : QString();
  return {};
}

// Every shown row of the view whose shown text is the text.
void viewRowsWithText(const QAbstractItemView* view, const QString& text, std::vector<Spot>& out) {
  const QAbstractItemModel* model = view->model();
  if (!model) return;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    if (depth > 8) return;
    for (int row = 0; row < model->rowCount(parent); ++row) {
      for (int column = 0; column < model->columnCount(parent); ++column) {
        const QModelIndex index = model->index(row, column, parent);
        const QRect rect = view->visualRect(index);
        if (rect.isEmpty()) continue;
        if (index.data(Qt::DisplayRole).toString() == text) {
          const QWidget* port = view->viewport();
          Spot spot = spotOf(port, rect);
          if (!spot.rect.isEmpty()) out.push_back(spot);
        }
        if (column == 0) walk(index, depth + 1);
      }
    }
  };
  walk(QModelIndex(), 0);
}

void spotsWithText(const QWidget* w, const QString& text, std::vector<Spot>& out) {
  auto add = [&](QRect local) {
    Spot spot = spotOf(w, local);
    if (!spot.rect.isEmpty()) out.push_back(spot);
  };
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    if (buttonText(button->text()) == text) add(button->rect());
  } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (plainText(label->text()) == text) add(label->rect());
  } else if (const auto* field = qobject_cast<const QLineEdit*>(w)) {
    if (field->text() == text) add(field->rect());
  } else if (const auto* menu = qobject_cast<const QMenu*>(w)) {
    for (QAction* action : menu->actions())
      if (action->isVisible() && buttonText(action->text()) == text) add(menu->actionGeometry(action));
  } else if (const QVariant drawn = w->property("drawnLabels"); drawn.isValid()) {
    // A widget that draws its own labels (the tree's tabs) publishes them as
    // drawn, a cut one with its ellipsis, and where each is.
    const QStringList labels = drawn.toStringList();
    const QVariantList rects = w->property("drawnLabelRects").toList();
    for (qsizetype i = 0; i < labels.size() && i < rects.size(); ++i)
      if (labels[i] == text) add(rects[i].toRect());
  } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (buttonText(tabs->tabText(i)) == text) add(tabs->tabRect(i));
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
    viewRowsWithText(view, text, out);
  }
}

// Uncovered first, then top to bottom, left to right: one order for every run.
void order(std::vector<Spot>& spots) {
  std::stable_sort(spots.begin(), spots.end(), [](const Spot& a, const Spot& b) {
    if (a.uncovered != b.uncovered) return a.uncovered;
    if (a.rect.y() != b.rect.y()) return a.rect.y() < b.rect.y();
    return a.rect.x() < b.rect.x();
  });
}

QString rectText(const QRect& r) {
  return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString className(const QObject* o) { return QString::fromLatin1(o->metaObject()->className()); }

// The texts and glyphs a picture of the window should read (the "texts"
// request): each with where it is, in screen coordinates, and how it is held.
struct Ink {
  QString kind;
  QRect rect;
  QString name;
  QString text;
  QRect track;  // a chosen segment's: the bar it stands in
};

// Large text has the lower floor: 18 pt, or 14 pt bold (at 96 dpi).
QString textKind(const QFont& font) {
  const QFontInfo info(font);
  const bool large = info.pixelSize() >= 24 || (info.weight() >= QFont::Bold && info.pixelSize() >= 19);
  return large ? QStringLiteral("large") : QStringLiteral("text");
}

QString nameOf(const QWidget* w) {
  for (const QWidget* up = w; up; up = up->parentWidget())
    if (!up->objectName().isEmpty()) return up == w ? up->objectName() : up->objectName() + u'/' + className(w);
  return className(w);
}

// Shown and not under another window or an overlay (a dialog's scrim): the
// widget found at its middle is it, one of its children or one it lets the
// mouse through to.
bool uncoveredAt(const QWidget* w, const QRect& shown) {
  const QWidget* top = QApplication::widgetAt(shown.center());
  if (!top || !(top == w || w->isAncestorOf(top) || top->isAncestorOf(w))) return false;
  // An overlay over one end (a toast over a tab) puts its own colours in the
  // text's box: the text is not read. A neighbour in the same parent may
  // overlap an end, as layouts let it.
  const QWidget* parent = w->parentWidget();
  for (const QPoint end :
       {QPoint(shown.left() + 2, shown.center().y()), QPoint(shown.right() - 2, shown.center().y())}) {
    const QWidget* at = QApplication::widgetAt(end);
    if (at && !(at == w || w->isAncestorOf(at) || at->isAncestorOf(w) || (parent && parent->isAncestorOf(at))))
      return false;
  }
  return true;
}

// Less than half of it shows (a row at a scrolled list's edge): what the
// picture holds of its text is a sliver, not a text to read.
bool mostlyHidden(const QRect& shown, const QSize& whole) {
  return shown.height() * 2 < whole.height() || shown.width() * 2 < whole.width();
}

// Buttons and fields draw a frame of their own: the text is read inside it.
QRect inside(QRect r) { return r.width() > 16 && r.height() > 16 ? r.adjusted(3, 3, -3, -3) : r; }

// A chosen segment: a checked push button among checkable siblings.
bool isChosenSegment(const QAbstractButton* button) {
  if (!button->isCheckable() || !button->isChecked() || !qobject_cast<const QPushButton*>(button)) return false;
  const QWidget* bar = button->parentWidget();
  if (!bar) return false;
  int checkable = 0;
  for (const auto* sibling : bar->findChildren<const QAbstractButton*>(Qt::FindDirectChildrenOnly))
    if (sibling->isCheckable() && sibling->isVisible()) ++checkable;
  return checkable >= 2;
}

void viewInks(const QAbstractItemView* view, std::vector<Ink>& out) {
  const QAbstractItemModel* model = view->model();
  if (!model) return;
  const QWidget* port = view->viewport();
  const QRect portRect = shownRect(port, port->rect());
  if (const auto* header = qobject_cast<const QHeaderView*>(view)) {
    for (int i = 0; i < header->count(); ++i) {
      if (header->isSectionHidden(i)) continue;
      const QString text = model->headerData(i, header->orientation(), Qt::DisplayRole).toString();
      if (text.trimmed().isEmpty()) continue;
      const int at = header->sectionViewportPosition(i);
      const QRect local = header->orientation() == Qt::Horizontal ? QRect(at, 0, header->sectionSize(i), port->height())
                                                                  : QRect(0, at, port->width(), header->sectionSize(i));
      const QRect shown = shownRect(port, local);
      if (!shown.isEmpty() && uncoveredAt(port, shown))
        out.push_back({textKind(header->font()), shown, nameOf(view), text});
    }
    return;
  }
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    if (depth > 8) return;
    for (int row = 0; row < model->rowCount(parent); ++row) {
      for (int column = 0; column < model->columnCount(parent); ++column) {
        const QModelIndex index = model->index(row, column, parent);
        const QRect local = view->visualRect(index);
        if (!local.isEmpty() && local.intersects(port->rect())) {
          const QString text = index.data(Qt::DisplayRole).toString();
          const QRect shown = shownRect(port, local) & portRect;
          if (!text.trimmed().isEmpty() && !shown.isEmpty() && !mostlyHidden(shown, local.size()) &&
              uncoveredAt(port, shown)) {
            const QVariant font = index.data(Qt::FontRole);
            out.push_back({textKind(font.isValid() ? font.value<QFont>() : view->font()), shown, nameOf(view), text});
          }
        }
        if (column == 0) walk(index, depth + 1);
      }
    }
  };
  walk(QModelIndex(), 0);
}

// What one widget shows itself, children aside.
void inksOf(const QWidget* w, std::vector<Ink>& out) {
  if (!w->isEnabled()) return;  // a disabled control is not held to the floors
  const auto add = [&](const QString& kind, QRect local, const QString& text, QRect track = {}) {
    const QRect shown = shownRect(w, local);
    if (shown.width() < 2 || shown.height() < 2 || mostlyHidden(shown, local.size()) || !uncoveredAt(w, shown)) return;
    out.push_back({kind, shown, nameOf(w), text.simplified().left(40), track});
  };
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    const QString text = plainText(label->text());
    if (!text.trimmed().isEmpty()) {
      add(textKind(label->font()), label->rect(), text);
    } else if (!label->pixmap().isNull()) {
      add(QStringLiteral("glyph"), label->rect(), QStringLiteral("(icon)"));
    }
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    const QString text = buttonText(button->text());
    if (isChosenSegment(button)) {
      const QWidget* bar = button->parentWidget();
      add(QStringLiteral("segment"), button->rect(), text, shownRect(bar, bar->rect()));
    }
    if (!text.trimmed().isEmpty()) {
      add(textKind(button->font()), inside(button->rect()), text);
    } else if (!button->icon().isNull() || (button->isCheckable() && button->isChecked())) {
      // An icon, or a switch drawn as its own picture: its chosen state
      // must stand out of what is around it.
      add(QStringLiteral("glyph"), button->rect(), QStringLiteral("(icon)"));
    }
  } else if (const auto* field = qobject_cast<const QLineEdit*>(w)) {
    const bool secret =
        field->echoMode() != QLineEdit::Normal || field->inputMethodHints().testFlag(Qt::ImhSensitiveData);
    if (!field->text().isEmpty()) {
      add(textKind(field->font()), inside(field->rect()), secret ? QStringLiteral("(hidden text)") : field->text());
    } else if (!field->placeholderText().isEmpty()) {
      add(QStringLiteral("placeholder"), inside(field->rect()), field->placeholderText());
    }
  } else if (const auto* menu = qobject_cast<const QMenu*>(w)) {
    for (QAction* action : menu->actions())
      if (action->isVisible() && action->isEnabled() && !action->isSeparator() && !action->text().isEmpty())
        add(textKind(menu->font()), menu->actionGeometry(action), buttonText(action->text()));
  } else if (const QVariant drawn = w->property("drawnLabels"); drawn.isValid()) {
    const QStringList labels = drawn.toStringList();
    const QVariantList rects = w->property("drawnLabelRects").toList();
    for (qsizetype i = 0; i < labels.size() && i < rects.size(); ++i)
      add(textKind(w->font()), rects[i].toRect(), labels[i]);
  } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->isTabVisible(i) && tabs->isTabEnabled(i))
        add(textKind(tabs->font()), tabs->tabRect(i), buttonText(tabs->tabText(i)));
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
    viewInks(view, out);
  }
}

}  // namespace

TourHook::TourHook(QWidget* window, const QString& socketPath) : window_(window), server_(new QLocalServer) {
  QLocalServer::removeServer(socketPath);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath)) {
    std::fprintf(stderr, "ostrel-vault: the tour hook cannot listen on %s\n", qPrintable(socketPath));
    return;
  }
  std::fprintf(stderr, "ostrel-vault: the tour hook listens on %s\n", qPrintable(socketPath));
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
  });
}

TourHook::~TourHook() = default;

void TourHook::serve(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    while (socket->canReadLine()) {
      const QString request = QString::fromUtf8(socket->readLine()).trimmed();
      QStringList parts = request.split(u' ');
      if (parts.value(0) == QLatin1String("size") && parts.size() == 3) {
        // Answered once the window has taken the size, so the next shot shows it.
        const QSize wanted(parts[1].toInt(), parts[2].toInt());
        window_->resize(wanted);
        QPointer<QLocalSocket> guard = socket;
        auto* poll = new QTimer(socket);
        auto tries = std::make_shared<int>(0);
        connect(poll, &QTimer::timeout, socket, [this, guard, poll, wanted, tries] {
          // A size below the window's minimum is never taken: the size it has after 5 s.
          if (!guard || (window_->size() != wanted && ++*tries < 250)) return;
          poll->deleteLater();
          const QSize now = window_->size();
          guard->write(now == wanted ? "ok\n.\n"
                                     : QStringLiteral("%1 %2\n.\n").arg(now.width()).arg(now.height()).toUtf8());
        });
        poll->start(20);
        continue;
      }
      socket->write((answer(request) + "\n.\n").toUtf8());
    }
  });
}

QString TourHook::answer(const QString& request) const {
  const QString verb = request.section(u' ', 0, 0);
  const QString rest = request.section(u' ', 1);
  const QWidgetList widgets = QApplication::allWidgets();
  const bool byName = verb == QLatin1String("find") || verb == QLatin1String("whole") ||
                      verb == QLatin1String("read") || verb == QLatin1String("fits");
  if (byName || verb == QLatin1String("text")) {
    QString wanted = rest;
    int nth = 0;
    if (byName) {
      wanted = rest.section(u' ', 0, 0);
      nth = rest.section(u' ', 1, 1).toInt();
    }
    std::vector<Spot> spots;
    for (const QWidget* w : widgets) {
      if (!isShown(w)) continue;
      if (verb == QLatin1String("text")) {
        spotsWithText(w, wanted, spots);
      } else if (w->objectName() == wanted) {
        Spot spot = spotOf(w, w->rect());
        spot.text = shownText(w);
        spot.fits = hasRoomForItsText(w);
        if (!spot.rect.isEmpty()) spots.push_back(spot);
      }
    }
    order(spots);
    if (nth < 0 || nth >= int(spots.size())) return QStringLiteral("none");
    const Spot& spot = spots[std::size_t(nth)];
    if (verb == QLatin1String("read")) return spot.text.isEmpty() ? QStringLiteral("none") : spot.text;
    if (verb == QLatin1String("fits")) return spot.fits ? QStringLiteral("yes") : QStringLiteral("no");
    return rectText(verb == QLatin1String("whole") ? spot.whole : spot.rect);
  }
  if (verb == QLatin1String("names")) {
    QStringList lines;
    for (const QWidget* w : widgets) {
      if (w->objectName().isEmpty() || !isShown(w)) continue;
      const QRect r = shownRect(w, w->rect());
      if (!r.isEmpty()) lines << w->objectName() + u' ' + className(w) + u' ' + rectText(r);
    }
    lines.sort();
    return lines.isEmpty() ? QStringLiteral("none") : lines.join(u'\n');
  }
  if (verb == QLatin1String("edit")) {
    // The first shown widget of that name that is or holds a line edit.
    for (const QWidget* w : widgets) {
      if (w->objectName() != rest || !isShown(w)) continue;
      const auto* line = qobject_cast<const QLineEdit*>(w);
      if (!line) line = w->findChild<const QLineEdit*>();
      if (!line) continue;
      const bool focused = QApplication::focusWidget() == line;
      return QStringLiteral("%1 %2").arg(focused ? 1 : 0).arg(line->text().size());
    }
    return QStringLiteral("none");
  }
  if (verb == QLatin1String("texts")) {
    std::vector<Ink> inks;
    for (const QWidget* w : widgets)
      if (isShown(w)) inksOf(w, inks);
    std::stable_sort(inks.begin(), inks.end(), [](const Ink& a, const Ink& b) {
      return a.rect.y() != b.rect.y() ? a.rect.y() < b.rect.y() : a.rect.x() < b.rect.x();
    });
    QStringList lines;
    for (const Ink& ink : inks) {
      QString line = ink.kind + u' ' + rectText(ink.rect);
      if (ink.kind == QLatin1String("segment")) line += u' ' + rectText(ink.track);
      // A name or a text never holds a tab: the line's one divider.
      line += u' ' + QString(ink.name).replace(u' ', u'_') + u'\t' + QString(ink.text).replace(u'\t', u' ');
      lines << line;
    }
    return lines.isEmpty() ? QStringLiteral("none") : lines.join(u'\n');
  }
  if (verb == QLatin1String("palette")) {
    const QPalette p = QApplication::palette();
    QStringList colours;
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Highlight})
      colours << p.color(QPalette::Active, role).name();
    return colours.join(u' ');
  }
  if (verb == QLatin1String("focus")) {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused) return QStringLiteral("none");
    return focused->objectName().isEmpty() ? className(focused) : focused->objectName();
  }
  return QStringLiteral("none");
}

std::unique_ptr<TourHook> tourHookFromEnvironment(QWidget* window) {
  const QString path = qEnvironmentVariable("OSTREL_TOUR_SOCKET");
  if (path.isEmpty()) return nullptr;
  return std::make_unique<TourHook>(window, path);
}

QPalette tourDarkPalette() {
  // A dark desktop scheme's roles (close to Breeze Dark), disabled roles dimmed.
  QPalette p;
  const QColor window(0x20, 0x21, 0x24), base(0x2A, 0x2B, 0x30), text(0xE8, 0xEA, 0xED);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x27, 0x2C));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, base);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x3A, 0x3C, 0x42));
  p.setColor(QPalette::Midlight, QColor(0x32, 0x34, 0x39));
  p.setColor(QPalette::Mid, QColor(0x5F, 0x63, 0x68));
  p.setColor(QPalette::Dark, QColor(0x16, 0x17, 0x19));
  p.setColor(QPalette::Shadow, QColor(0x0B, 0x0B, 0x0C));
  p.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
  p.setColor(QPalette::HighlightedText, QColor(0xFC, 0xFC, 0xFC));
  p.setColor(QPalette::Link, QColor(0x1D, 0x99, 0xF3));
  p.setColor(QPalette::LinkVisited, QColor(0x9B, 0x59, 0xB6));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x9A, 0xA0, 0xA6));
  const QColor dimmed(0x6E, 0x71, 0x75);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, dimmed);
  return p;
}

void applyTourPaletteFromEnvironment() {
  if (qEnvironmentVariableIsEmpty("OSTREL_TOUR_SOCKET")) return;
  if (qEnvironmentVariable("OSTREL_TOUR_PALETTE") == QLatin1String("dark")) QApplication::setPalette(tourDarkPalette());
}

}  // namespace ostrel::host

#include "moc_tour_hook.cpp"
