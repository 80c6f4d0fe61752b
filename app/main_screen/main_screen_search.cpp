/*
 * Feeds the header's search field from three sides: keys typed elsewhere in the window, a chosen
 * recent search, and the user's own focus moves. Key presses enter through handleTypeToSearchKey,
 * which takes Escape itself and hands a first character to focusSearchAndInsert; eventFilter sees
 * what reaches the field directly. The flags settingSearchText_ and focusingSearch_ are raised
 * around changes the program makes, so that code running inside those calls can tell them from the
 * user's. Paths that change the text end in rebuild().
 */
#include "app/main_screen/main_screen.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

#include "app/app/app_services.h"
#include "app/main_screen/selected_item_notifier.h"
#include "app/main_screen/tree_pane_header.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"

// The main screen's search: the field, the recent searches and typing
// anywhere in the window as the start of a search.

namespace ostrel {

void MainScreen::clearSearch(bool restoreSelection) {
  // Read before update(0, 0) below wipes the selection.
  const std::optional<VaultItem> noted = selection_->vaultItem();
  // Raised only around clear(), since QLineEdit sends its change signals from inside the call.
  settingSearchText_ = true;
  header_->searchField()->clear();
  settingSearchText_ = false;
  renewTreeKey();
  header_->searchField()->clearFocus();
  selection_->update(0, 0);
  // An earlier pending reselection is dropped first; otherwise clearing without restoring could
  // still bring an old item back.
  reselectTimer_.stop();
  reselect_.reset();
  if (restoreSelection && noted) {
    reselect_ = noted;
    // Taken after update(0, 0), whose listeners have already run, so a count they keep includes
    // this clearing.
    reselectStamp_ = selectionChanges_;
    reselectTimer_.start();
  }
  rebuild();
}

void MainScreen::rememberCurrentSearchTerm() {
  if (!services_) return;
  // remember() stands first, so the term is passed on even while the screen is hidden; only the
  // rebuild depends on isShown().
  if (services_->controller().recentSearches().remember(searchText_.toStdString()) && isShown()) rebuild();
}

void MainScreen::applyRecentSearch(const QString& term) {
  QLineEdit* field = header_->searchField();
  settingSearchText_ = true;
  field->setText(term);
  settingSearchText_ = false;
  field->setCursorPosition(static_cast<int>(term.size()));
  {
    // Up only while setFocus runs, so that onSearchFocusGained leaves the tab alone; showItemsTab
    // is called below instead.
    const QScopedValueRollback itself(focusingSearch_, true);
    field->setFocus(Qt::OtherFocusReason);
  }
  showItemsTab();
  rebuild();
}

// An empty list opens nothing. Closing returns early, because the menu's callback has already
// rebuilt.
void MainScreen::toggleRecentSearches() {
  if (!services_) return;
  const std::vector<std::string>& terms = services_->controller().recentSearches().terms();
  if (terms.empty()) return;
  if (recentMenu_->isOpen()) {
    recentMenu_->close();  // rebuilds through its closed callback
    return;
  }
  recentMenu_->open(header_->searchBox(), header_->historyButton(), terms);
  rebuild();
}

bool MainScreen::isRecentSearchesOpen() const { return recentMenu_->isOpen(); }

// Each UTF-16 unit must lie above 32 and differ from 127: "é" (233) starts a search, while space
// (32), Return (13) and Delete (127) do not. Empty text, as a lone Shift gives, is refused first
// because all_of is true for an empty range.
bool MainScreen::isTypeToSearchCharacter(const QString& text) {
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 32 && c.unicode() != 127; });
}

// Climbs from the focused widget through its parents, as the focus may sit on an inner part of an
// editor. The first text widget met decides, read-only counting as not editing; a combo box that
// is not editable lets the climb go on.
bool MainScreen::textEditingFocusIsActive() const {
  for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(w) != nullptr) return true;
    if (const auto* combo = qobject_cast<const QComboBox*>(w); combo != nullptr && combo->isEditable()) return true;
  }
  return false;
}

bool MainScreen::acceptsTypeToSearch() const {
  if (!services_) return false;
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  // An inactive application still passes; only these two states refuse.
  if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) return false;
  if (services_->appLock().isLocked().value()) return false;
  const AppShellController& shell = services_->shellController();
  if (shell.shellActive() && (shell.section() != AppSection::items || shell.drawerOpen())) return false;
  // No dialog or other page above the screen's own page.
  if (const OverlayHost* host = OverlayHost::of(this); host != nullptr && host->coveredAbove(OverlayLayer::Pages))
    return false;
  if (const Navigator* navigator = Navigator::of(this)) {
    const QWidget* page = navigator->pageOf(this);
    if (page != nullptr && !navigator->isTopPage(page)) return false;
  }
  return true;
}

// True means the key is used up. Escape is tried before the editing test, so it clears a search
// even while another text field has the focus. With the menu open and "abc" searched, one press
// does both; with neither, false lets others have the key.
bool MainScreen::handleTypeToSearchKey(QKeyEvent* event) {
  if (!isShown() || event->type() != QEvent::KeyPress) return false;
  if (!acceptsTypeToSearch()) return false;
  // Shift is left out, so capitals can start a search.
  constexpr auto held = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;
  const bool modified = (event->modifiers() & held) != 0;
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && !modified) {
    // A key taken here never reaches the field, whose own Escape closes the menu.
    const bool menuWasOpen = recentMenu_->isOpen();
    if (menuWasOpen) recentMenu_->close();
    if (!searchText_.isEmpty()) {
      clearSearch();
      return true;
    }
    return menuWasOpen;
  }
  // This also covers the search field itself: once it has the focus, further keys go to it in the
  // normal way.
  if (textEditingFocusIsActive() || modified) return false;
  if (!isTypeToSearchCharacter(event->text())) return false;
  focusSearchAndInsert(event->text());
  return true;
}

// Replaces the field's whole text with the character, and unlike applyRecentSearch leaves
// settingSearchText_ down.
void MainScreen::focusSearchAndInsert(const QString& character) {
  QLineEdit* field = header_->searchField();
  field->setText(character);
  field->setCursorPosition(static_cast<int>(character.size()));
  {
    const QScopedValueRollback itself(focusingSearch_, true);
    field->setFocus(Qt::OtherFocusReason);
  }
  showItemsTab();
  rebuild();
  // Focusing may select the text; the caret belongs after the character.
  QPointer<MainScreen> self(this);
  QTimer::singleShot(0, this, [self, character] {
    if (!self || !self->isShown()) return;
    QLineEdit* search = self->header_->searchField();
    // If a second key has already made "a" into "ab", the text differs and is left alone.
    if (!search->hasFocus() || search->text() != character) return;
    if (search->hasSelectedText() || search->cursorPosition() != character.size()) {
      search->setText(character);
      search->setCursorPosition(static_cast<int>(character.size()));
    }
  });
}

void MainScreen::onSearchFocusChanged(bool focused, Qt::FocusReason reason) {
  // Kept on gaining focus only; onSearchFocusGained reads it, so this must have run first.
  if (focused) searchFocusReason_ = reason;
  rebuild();
}

void MainScreen::onSearchFocusGained(const QWidget* before) {
  // Type-to-search and a recent search switch the tab themselves.
  if (!services_ || focusingSearch_) return;
  // A click or a shortcut is enough by itself; for other reasons, such as Tab, the widget left
  // behind decides.
  if (searchFocusReason_ == Qt::MouseFocusReason || searchFocusReason_ == Qt::ShortcutFocusReason ||
      cameFromThisPage(before))
    showItemsTab();
}

bool MainScreen::cameFromThisPage(const QWidget* before) const {
  // Qt hands the keyboard here by itself from nowhere (the window coming
  // back), from a control that just hid (leaving Settings, a resize), from a
  // popup or a dialog closing; the program gives it back after a rebuild.
  // None of these is the user's move into the field, as Tab from a control
  // on the same page is.
  if (before == nullptr || !before->isVisible() || before->window() != window()) return false;
  const OverlayHost* host = OverlayHost::of(this);
  const std::optional<OverlayLayer> layer = host != nullptr ? host->layerOf(before) : std::nullopt;
  // A widget in no overlay layer counts as part of the page.
  return !layer || *layer == OverlayLayer::Pages;
}

void MainScreen::showItemsTab() {
  if (!services_) return;
  // Without a current tree state there is no tab to switch, and nothing happens.
  if (ItemsTreeState* tree = services_->controllerKeys().itemsTreeKey()->currentState()) tree->switchToTab(0);
}

// Focus events are only noted and still reach the field; true is returned just for an Escape that
// did something. Here one press closes the menu and a second clears the text.
bool MainScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == treeCard_ && event->type() == QEvent::Resize) placeAddButton();
  if (watched == header_->searchField()) {
    switch (event->type()) {
      case QEvent::FocusIn:
        onSearchFocusChanged(true, static_cast<QFocusEvent*>(event)->reason());
        break;
      case QEvent::FocusOut:
        onSearchFocusChanged(false, static_cast<QFocusEvent*>(event)->reason());
        break;
      case QEvent::KeyPress: {
        // The field's own Escape, for when the global keyboard did not take it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape) break;
        if (recentMenu_->isOpen()) {
          recentMenu_->close();
          return true;
        }
        // Tested after the menu, so Ctrl+Escape closes an open menu but does not clear the text.
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) break;
        if (header_->searchField()->hasFocus() && !searchText_.isEmpty()) {
          clearSearch();
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
