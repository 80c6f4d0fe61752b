#pragma once

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <functional>

namespace ostrel::testing {

// A text as Qt draws it: as rich text when its format says so or, left to
// Qt (labels in AutoText, every tooltip), when it looks like markup.
inline QString shownAsQtDrawsIt(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// The labels, text views, tooltips and item tooltips a window shows where a
// name made of markup ending in `token` (e.g. "<b><img src=x>Zq7") shows its
// token without the markup before it: the markup was drawn as rich text. An
// elided name that lost its token is not counted. Each as "where: shown text".
inline QStringList markupDrawnAsRichText(QWidget* window, const QString& name, const QString& token) {
  QStringList found;
  const auto check = [&](const QWidget* widget, const QString& what, const QString& shown) {
    if (!shown.contains(token) || shown.contains(name)) return;
    QString where;
    for (const QWidget* up = widget; up != nullptr && where.isEmpty(); up = up->parentWidget())
      where = up->objectName();
    found << QStringLiteral("%1 %2 (%3): %4")
                 .arg(where.isEmpty() ? QStringLiteral("?") : where, what,
                      QString::fromLatin1(widget->metaObject()->className()), shown);
  };
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(window)) continue;
    if (!widget->toolTip().isEmpty()) check(widget, QStringLiteral("tooltip"), shownAsQtDrawsIt(widget->toolTip()));
    if (auto* label = qobject_cast<QLabel*>(widget))
      check(label, QStringLiteral("label"), shownAsQtDrawsIt(label->text(), label->textFormat()));
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
      check(edit, QStringLiteral("text view"), edit->document()->toPlainText());
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
      const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
          const QModelIndex index = model->index(row, 0, parent);
          const QString tip = index.data(Qt::ToolTipRole).toString();
          if (!tip.isEmpty()) check(view, QStringLiteral("item tooltip"), shownAsQtDrawsIt(tip));
          walk(index);
        }
      };
      walk(view->rootIndex());
    }
  }
  return found;
}

// A button's, tab's or menu entry's text as Qt draws it: a single "&" marks
// the next character as a mnemonic and is not drawn, "&&" draws one "&".
inline QString shownAsMnemonicText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// The buttons, check boxes, radio buttons, group boxes, tabs and actions
// (menu entries among them, shown or not yet) of a window whose text holds a
// single "&": Qt takes it for a mnemonic, does not draw it, and Alt with the
// next letter presses the control. The program's own texts use none, so each
// is a name shown with its "&" lost, cut to its width or whole. Each as
// "where: what (class): text as drawn [the shortcut grabbed]".
inline QStringList ampersandsTakenForMnemonics(QWidget* window) {
  QStringList found;
  const auto check = [&](const QObject* owner, const QString& what, const QString& text) {
    if (shownAsMnemonicText(text) == QString(text).replace(QStringLiteral("&&"), QStringLiteral("&"))) return;
    QString where;
    for (const QObject* up = owner; up != nullptr && where.isEmpty(); up = up->parent()) where = up->objectName();
    found << QStringLiteral("%1 %2 (%3): %4 [%5]")
                 .arg(where.isEmpty() ? QStringLiteral("?") : where, what,
                      QString::fromLatin1(owner->metaObject()->className()), shownAsMnemonicText(text),
                      QKeySequence::mnemonic(text).toString(QKeySequence::PortableText));
  };
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(window)) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(button, QStringLiteral("button"), button->text());
    if (auto* box = qobject_cast<QGroupBox*>(widget)) check(box, QStringLiteral("group box"), box->title());
    if (auto* tabs = qobject_cast<QTabBar*>(widget))
      for (int i = 0; i < tabs->count(); ++i) check(tabs, QStringLiteral("tab"), tabs->tabText(i));
    for (const QAction* action : widget->actions()) check(action, QStringLiteral("action"), action->text());
  }
  for (const QAction* action : window->findChildren<QAction*>())
    check(action, QStringLiteral("action"), action->text());
  found.removeDuplicates();
  return found;
}

}  // namespace ostrel::testing
