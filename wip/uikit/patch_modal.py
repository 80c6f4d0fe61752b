p='app/ui/navigation/modal_layer.h'
s=open(p).read()
s=s.replace('''    int insetPadding = 24;
  };''','''    int insetPadding = 24;
    QWidget* initialFocus = nullptr;  // else the panel's first focusable child
  };''')
open(p,'w').write(s)
p='app/ui/navigation/modal_layer.cpp'
s=open(p).read()
i=s.index('  host->insert(layer, OverlayLayer::Dialogs);'); j=s.index('  QPointer<QWidget> restore')
s=s[:i]+'''  host->insert(layer, OverlayLayer::Dialogs);
  QWidget* focus = options.initialFocus;
  for (QWidget* w = panel->nextInFocusChain(); !focus && w && w != panel; w = w->nextInFocusChain()) {
    if (!panel->isAncestorOf(w)) break;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(panel)) focus = w;
  }
  (focus ? focus : panel)->setFocus(Qt::PopupFocusReason);
'''+s[j:]
open(p,'w').write(s)
p='app/ui/navigation/navigator.cpp'
s=open(p).read()
s=s.replace('''    removeWidget(entry.page);
    entry.page->hide();
    entry.page->deleteLater();''','''    removeWidget(entry.page);
    entry.page->hide();
    // Off the window at once: a popped screen no longer shows dialogs or toasts.
    entry.page->setParent(nullptr);
    entry.page->deleteLater();''')
open(p,'w').write(s)
