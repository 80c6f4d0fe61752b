/*
 * Shows the progress of the start-up reopen as a modal list with one row per vault. The controller
 * holds the items and flags; its changes emit itemsChanged, on which the dialog throws its rows
 * away and builds new ones. The reopen marks items and awaits yieldToUi() so that the event loop
 * can draw them. Showing the dialog starts a coroutine that waits for the layer to close and then
 * disposes the controller, after which marking and yielding do nothing.
 */
#include "app/vaults/startup_vault_open_progress_dlg.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/navigation/modal_layer.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/plain_tool_tip.h"

namespace ostrel {
namespace {

constexpr QRgb kRowAccent = style::kAccent;
constexpr int kListMaxWidth = 380;
constexpr int kListMaxHeight = 340;
constexpr int kIconBox = 22;

// A small turning arc in the accent colour.
class Spinner : public QWidget {
 public:
  Spinner() {
    setFixedSize(kIconBox, kIconBox);
    timer_.setInterval(40);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 40 ms each make one turn in about half a second.
      angle_ = (angle_ + 30) % 360;
      update();
    });
    timer_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kRowAccent), 2.2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
    // turns the arc clockwise. At 30 degrees it starts at -480, and the span of 4320 is three
    // quarters of a circle.
    p.drawArc(QRectF(4, 4, kIconBox - 8, kIconBox - 8), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

QWidget* statusIcon(StartupVaultOpenStatus status, const QWidget* context) {
  const QColor dim = QColor::fromRgba(style::kHintInk);
  const QColor accent = QColor::fromRgba(kRowAccent);
  QString glyph;
  QColor color = dim;
  switch (status) {
    case StartupVaultOpenStatus::pending:
      glyph = "radio_button_unchecked";
      break;
    case StartupVaultOpenStatus::opening:
      return new Spinner();
    case StartupVaultOpenStatus::opened:
      glyph = "check_circle";
      color = accent;
      break;
    case StartupVaultOpenStatus::skipped:
      glyph = "remove_circle_outline";
      break;
  }
  auto* icon = new QLabel();
  icon->setFixedSize(kIconBox, kIconBox);
  icon->setAlignment(Qt::AlignCenter);
  // The pixel ratio comes from the context, as the new label has no parent or window yet.
  icon->setPixmap(materialGlyphPixmap(glyph, color, 20, context->devicePixelRatioF()));
  return icon;
}

// One vault: its state's icon, then its name on one line.
class VaultOpenRow : public QWidget {
 public:
  VaultOpenRow(const StartupVaultOpenItem& item, bool notFirst, const QWidget* context)
      : tinted_(item.status == StartupVaultOpenStatus::opening), separator_(notFirst) {
    setObjectName("startupVaultOpenRow");
    setProperty("status", static_cast<int>(item.status));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(statusIcon(item.status, context));
    auto* name = new QLabel();
    name->setObjectName("startupVaultOpenName");
    // A name containing markup, such as "<b>", is shown letter by letter instead of being
    // rendered.
    name->setTextFormat(Qt::PlainText);
    // The layout disregards the label's preferred width, so a long name cannot widen the row;
    // resizeEvent() shortens it instead.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setToolTip(plainToolTip(item.name));
    QFont font;
    QColor color;
    switch (item.status) {
      case StartupVaultOpenStatus::pending:
        font = style::font(14, 500);
        color = QColor::fromRgba(style::kBodyInk);
        break;
      case StartupVaultOpenStatus::opening:
        font = style::font(14, 600);
        color = QColor::fromRgba(kRowAccent);
        break;
      case StartupVaultOpenStatus::opened:
        font = style::font(14, 500);
        color = QColor::fromRgba(kRowAccent);
        break;
      case StartupVaultOpenStatus::skipped:
        font = style::font(14, 400);
        font.setStrikeOut(true);
        color = QColor::fromRgba(style::kHintInk);
        break;
    }
    style::applyText(name, font, color);
    name->setText(item.name);
    // The label's own text gets replaced by the shortened one, so the whole name is kept here to
    // be restored when the row grows wider.
    full_ = item.name;
    name_ = name;
    layout->addWidget(name, 1);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    name_->setText(name_->fontMetrics().elidedText(full_, Qt::ElideRight, name_->width()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (tinted_) p.fillRect(rect(), style::withOpacity(kRowAccent, 0.08));
    if (separator_) p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(style::kHairline));
  }

 private:
  bool tinted_;
  bool separator_;
  QString full_;
  QLabel* name_ = nullptr;
};

// Asks for the list's whole height, up to the cap; longer lists scroll.
class RowsArea : public QScrollArea {
 public:
  QSize sizeHint() const override {
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    // The 2 covers the list's one-pixel border at top and bottom. Rows 200 high ask for 202; rows
    // 500 high are capped at 340.
    return {kListMaxWidth, std::min(kListMaxHeight, content.height() + 2)};
  }
};

class ProgressDialog : public OstrelAlertDialog {
 public:
  ProgressDialog(Params params, StartupVaultOpenProgressController* controller, QWidget* rows)
      : OstrelAlertDialog(std::move(params)), controller_(controller), rows_(rows) {
    setObjectName("startupVaultOpenProgressDialog");
    QObject::connect(controller, &StartupVaultOpenProgressController::itemsChanged, this, [this] { rebuild(); });
    rebuild();
  }

  void rebuild() {
    // The dialog does not own the controller; the guarded pointer turns null if the controller
    // goes first.
    if (!controller_) return;
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        // deleteLater() waits for the event loop, and leaving the layout does not hide a widget,
        // so without this the old rows could still show beside the new ones.
        w->hide();
        w->deleteLater();
      }
      // takeAt() passes ownership of the layout item to the caller. The trailing stretch has no
      // widget, so this is all there is to free for it.
      delete item;
    }
    const auto& items = controller_->items();
    for (int i = 0; i < items.size(); ++i) layout->addWidget(new VaultOpenRow(items[i], i > 0, this));
    // Takes up spare height, so that a short list stays at the top.
    layout->addStretch(1);
  }

 private:
  QPointer<StartupVaultOpenProgressController> controller_;
  QWidget* rows_;
};

}  // namespace

void StartupVaultOpenProgressController::setVaults(const QStringList& names) {
  items_.clear();
  for (const QString& name : names) items_.push_back({name, StartupVaultOpenStatus::pending});
  emit itemsChanged();
}

void StartupVaultOpenProgressController::setStatus(int index, StartupVaultOpenStatus status) {
  // An unchanged status emits nothing, which spares a rebuild of the rows and keeps a running
  // spinner from starting over.
  if (disposed_ || index < 0 || index >= items_.size() || items_[index].status == status) return;
  items_[index].status = status;
  emit itemsChanged();
}

void StartupVaultOpenProgressController::markRemainingSkipped() {
  if (disposed_) return;
  bool changed = false;
  for (auto& item : items_) {
    if (item.status == StartupVaultOpenStatus::pending || item.status == StartupVaultOpenStatus::opening) {
      item.status = StartupVaultOpenStatus::skipped;
      changed = true;
    }
  }
  // One signal for the whole pass, so the rows are rebuilt once and not per item.
  if (changed) emit itemsChanged();
}

QCoro::Task<> StartupVaultOpenProgressController::yieldToUi(std::chrono::milliseconds dwell) {
  if (disposed_) co_return;
  if (layer_) layer_->update();
  // One turn of the event loop draws what changed.
  QCoro::Task<> frame = QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await std::move(frame);
  if (dwell.count() > 0) {
    QCoro::Task<> dwelling = QCoro::sleepFor(dwell);
    co_await std::move(dwelling);
  }
}

void StartupVaultOpenProgressController::cancel() {
  // The flag goes first, so the reopen finds it when its current wait ends. Marking comes before
  // closing, because a disposed controller ignores it and has no items left.
  cancelled_ = true;
  markRemainingSkipped();
  dismiss();
}

void StartupVaultOpenProgressController::dismiss() {
  // Remembered even when no layer is bound yet: bindLayer() sees the flag and closes the layer as
  // soon as it gets it.
  dismissed_ = true;
  if (layer_) layer_->close(std::nullopt);
  // Makes a second call harmless, since there is no longer a layer to close.
  layer_ = nullptr;
}

void StartupVaultOpenProgressController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  items_.clear();
}

void StartupVaultOpenProgressController::bindLayer(ModalLayer* layer) {
  layer_ = layer;
  if (dismissed_) dismiss();
}

namespace {

// The controller is taken by value, so this coroutine keeps it alive while the dialog is up, even
// if the caller lets go of its own copy.
QCoro::Task<> showUntilClosed(QWidget* context, QWidget* dialog, ModalLayer::Options options,
                              std::shared_ptr<StartupVaultOpenProgressController> controller) {
  co_await ModalLayer::show(context, dialog, options);
  controller->dispose();
}

}  // namespace

std::shared_ptr<StartupVaultOpenProgressController> showStartupVaultOpenProgressDlg(QWidget* context,
                                                                                    QStringList names) {
  // Without an overlay host there is nowhere to show the dialog; the reopen takes the null result
  // as a reason to stop before opening anything.
  if (OverlayHost::of(context) == nullptr) return nullptr;
  const AppLocalizations& texts = appTextsOrEnglish(context);
  auto controller = std::make_shared<StartupVaultOpenProgressController>();
  controller->setVaults(names);

  auto* title = new QWidget();
  auto* titleLayout = new QHBoxLayout(title);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addWidget(OstrelDialogStyle::titleIcon("lock_open"));
  auto* titleText = OstrelDialogStyle::titleLabel(texts.openingVaults(), context);
  titleText->setObjectName("startupVaultOpenTitle");
  titleLayout->addWidget(titleText, 1);

  auto* rows = new QWidget();
  rows->setObjectName("startupVaultOpenRows");
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  auto* area = new RowsArea();
  useThinScrollBars(area);
  area->setWidget(rows);
  // The rows take the width of the viewport, and with the horizontal bar off it is the shortening
  // of names that makes them fit.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMaximumSize(kListMaxWidth, kListMaxHeight);
  area->setFrameShape(QFrame::NoFrame);
  area->setObjectName("startupVaultOpenList");
  // The selectors match the object names set on the list and the rows widget, so renaming either
  // loses its styling.
  area->setStyleSheet(
      QStringLiteral("#startupVaultOpenList { border: 1px solid %1; border-radius: 10px;"
                     " background: %2; } #startupVaultOpenRows { background: transparent; }")
          .arg(style::qss(style::Palette::of(area).hairline), style::qss(style::Palette::of(area).surface)));

  auto* cancel = styledButton(texts.cancel(), ostrelSoftFilledButtonStyle(), "startupVaultOpenCancel");
  OstrelAlertDialog::Params params;
  params.title = title;
  params.content = area;
  params.actions = {cancel};
  params.maxWidth = kListMaxWidth + 40;
  auto* dialog = new ProgressDialog(std::move(params), controller.get(), rows);
  StartupVaultOpenProgressController* raw = controller.get();
  // The controller is also the connection's context object, so the connection ends with it and the
  // raw pointer is not used afterwards.
  QObject::connect(cancel, &QPushButton::clicked, controller.get(), [raw] { raw->cancel(); });

  ModalLayer::Options options = dialog->modalOptions(false);
  // Closing by Escape would not set the cancelled flag, and the reopen would carry on without its
  // dialog.
  options.escapeDismisses = false;
  QPointer<QWidget> shown(dialog);
  // Not awaited: the task starts at once and runs up to its first wait, then carries on by itself
  // until the dialog closes. The layer can therefore be looked up right after, provided the dialog
  // still exists.
  showUntilClosed(context, dialog, options, controller);
  if (shown) controller->bindLayer(ModalLayer::of(shown));
  return controller;
}

}  // namespace ostrel

#include "moc_startup_vault_open_progress_dlg.cpp"
