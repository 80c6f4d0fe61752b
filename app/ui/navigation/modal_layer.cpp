#include "app/ui/navigation/modal_layer.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/key_hub.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/shown_texts.h"
#include "core/log.h"

namespace ostrel {
namespace {
// The standard modal barrier: black at 54 %.
constexpr QRgb kScrimColor = style::kScrim;

// Names only, never texts: the log tells which dialog was up, for a report
// and for the tests that drive the real window from outside.
std::string dialogName(const QWidget* panel) {
  const QString name = panel->objectName();
  return name.isEmpty() ? std::string(panel->metaObject()->className()) : name.toStdString();
}
}  // namespace

ModalLayer::ModalLayer(QWidget* panel, Options options) : panel_(panel), options_(options) {
  setObjectName("ostrelModalLayer");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(options.insetPadding, options.insetPadding, options.insetPadding, options.insetPadding);
  layout->addWidget(panel, 0, Qt::AlignCenter);
  KeyHub::addHandlerWhenPlaced(this, [this](QKeyEvent* event) { return onKey(event); });
}

ModalLayer::~ModalLayer() { result_.complete(std::nullopt); }

QCoro::Task<std::optional<QVariant>> ModalLayer::show(QWidget* context, QWidget* panel, Options options) {
  OverlayHost* host = OverlayHost::of(context);
  if (host == nullptr) {
    delete panel;
    co_return std::nullopt;
  }
  auto* layer = new ModalLayer(panel, options);
  PendingResult result = layer->result_;
  // Whatever had the focus below must not keep typing under the dialog.
  QWidget* previousFocus = host->window()->focusWidget();
  layer->layer_ = overlayLayerFor(context);
  // Dialogs take the texts of the screen that asks.
  layer->shownLanguage_ = appTextsOrEnglish(context).localeName();
  host->insert(layer, layer->layer_);
  const std::string name = dialogName(panel);
  log::info("ui", "a dialog shows: " + name);
  // A panel's focus proxy is the field it wants typed into first; else its
  // first control takes the keys.
  if (QWidget* proxy = panel->focusProxy(); proxy && panel->isAncestorOf(proxy) && !panel->focusWidget())
    proxy->setFocus(Qt::PopupFocusReason);
  else if (QWidget* first = panel->nextInFocusChain(); first && panel->isAncestorOf(first) && !panel->focusWidget())
    first->setFocus(Qt::PopupFocusReason);
  if (!panel->isAncestorOf(QApplication::focusWidget())) panel->setFocus();
  QPointer<QWidget> restore = previousFocus;
  auto value = co_await result;
  log::info("ui", "a dialog closed: " + name);
  if (restore && restore->isVisible()) restore->setFocus();
  co_return value;
}

OverlayLayer ModalLayer::overlayLayerFor(const QWidget* context) {
  const OverlayHost* host = OverlayHost::of(context);
  return host != nullptr ? host->layerFor(context, OverlayLayer::Dialogs) : OverlayLayer::Dialogs;
}

ModalLayer* ModalLayer::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (auto* layer = qobject_cast<ModalLayer*>(const_cast<QWidget*>(w))) return layer;
  return nullptr;
}

void ModalLayer::close(std::optional<QVariant> result) {
  if (result_.isCompleted()) return;
  result_.complete(std::move(result));
  if (auto* host = OverlayHost::of(this)) {
    host->remove(this);
  } else {
    hide();
    deleteLater();
  }
}

void ModalLayer::dismissLater() {
  QTimer::singleShot(0, this, [this] { close(std::nullopt); });
}

bool ModalLayer::onKey(QKeyEvent* event) {
  if (!KeyHub::isPlainEscape(event) || isClosing() || !options_.escapeDismisses || !dismissible_) return false;
  // Only the top-most dialog, and none under the lock screen.
  auto* host = OverlayHost::of(this);
  if (host == nullptr || host->topEntry(layer_) != this) return false;
  if (host->coveredAbove(layer_)) return false;
  dismissLater();
  return true;
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // A one-line field's Enter is its own dialog's business (it may submit
  // from there already); a button without the focus ring of a dialog of
  // Qt's lets Enter through to here.
  if (enter && plain && !isClosing() && panel_ && !qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    for (QPushButton* button : panel_->findChildren<QPushButton*>()) {
      if (button->isDefault() && button->isVisible() && button->isEnabled()) {
        button->click();
        return;
      }
    }
  }
  QWidget::keyPressEvent(event);
}

void ModalLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kScrimColor));
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();  // clicks never reach the page below
  if (!options_.barrierDismissible || !dismissible_ || isClosing()) return;
  if (panel_ && panel_->geometry().contains(event->position().toPoint())) return;
  scrimDismissPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (scrimDismissPending_ && dismissible_) close(std::nullopt);
  });
}

void ModalLayer::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  // Its first click was on what opened the dialog, not on this scrim.
  scrimDismissPending_ = false;
}

void ModalLayer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange || !panel_) return;
  const AppLocalizations& now = appTextsOrEnglish(this);
  // A panel that keeps its own texts in step has nothing left to change.
  retranslateShownTexts(panel_, AppLocalizations::lookup(shownLanguage_), now);
  shownLanguage_ = now.localeName();
}

}  // namespace ostrel

#include "moc_modal_layer.cpp"
