#include "app/ui/widgets/ostrel_toast.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <list>
#include <optional>
#include <utility>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/overlay_host.h"
#include "app/ui/widgets/line_height_label.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

const Clock* clockOf(const QWidget* context) {
  const AppServices* services = AppServices::find(context);
  return services ? &services->clock() : &Clock::system();
}

constexpr int kSuccessMs = 4000;
constexpr int kErrorMs = 5000;
constexpr int kInfoMs = 4000;
constexpr int kMaxWidth = 356;
constexpr int kEdge = 24;    // from the window's top and right edges
constexpr int kLineGap = 8;  // between the card and the lines it stands below
// Lines closer than this read as one (a heading and its description).
constexpr int kSameBlockGap = 4;
constexpr int kRadius = 12;
constexpr int kPadding = 16;
constexpr int kImageSize = 35;
constexpr int kCloseSize = 36;
constexpr int kMessageLineHeight = 20;
constexpr QRgb kCardBorder = style::kControlEdge;
constexpr QRgb kMessageInk = style::kText;
constexpr QRgb kCardShadow = style::alpha(style::kShadow, 0x0D);

struct KindLook {
  QRgb lightFill;  // countdown fill
  QRgb darkFill;
  qreal darkOpacity;
  const char* image;
};

KindLook lookOf(ToastKind kind) {
  switch (kind) {
    case ToastKind::success:
      return {style::alpha(style::kSuccess, 0x26), style::kSuccess, 0.18, ":/assets/icons/toast/toast_success.png"};
    case ToastKind::error:
      return {style::kDangerTint, style::kOnDangerTint, 0.22, ":/assets/icons/toast/toast_error.png"};
    case ToastKind::info:
      break;
  }
  return {style::kAccentTint, style::kAccent, 0.18, ":/assets/icons/toast/toast_info.png"};
}

// An image of the bundle drawn at `logicalPx` (the files hold twice that).
QPixmap bundleImage(const QString& path, int logicalPx) {
  QPixmap pixmap(path);
  if (pixmap.isNull()) return pixmap;
  pixmap.setDevicePixelRatio(static_cast<qreal>(pixmap.width()) / logicalPx);
  return pixmap;
}

// A one-colour image of the bundle in another ink, its shape kept.
QPixmap inInk(QPixmap pixmap, const QColor& ink) {
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRect(QPoint(), pixmap.deviceIndependentSize().toSize()), ink);
  return pixmap;
}

// What a user reads or acts on, as one line of a page.
bool readsAsLine(const QWidget* w) {
  if (w->objectName() == QLatin1String("secondaryScreenHeader")) return true;  // the title bar
  if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The part of `w` its ancestors leave in sight, in the window's coordinates
// (a line scrolled out of its area is not on screen).
QRect shownRect(const QWidget* w, const QWidget* window) {
  QRect shown(w->mapTo(window, QPoint()), w->size());
  for (const QWidget* a = w->parentWidget(); a != nullptr && a != window; a = a->parentWidget())
    shown &= QRect(a->mapTo(window, QPoint()), a->size());
  return shown;
}

// The page the toast stands over: the lock screen when it shows, else the
// navigator's page; dialogs and keyboards come and go above it.
QWidget* pageUnderToast(const OverlayHost& host) {
  if (QWidget* lock = host.topEntry(OverlayLayer::LockScreen)) return lock;
  if (Navigator* navigator = host.navigator()) return navigator->topPage();
  return host.topEntry(OverlayLayer::Pages);
}

struct ToastBounds {
  int top = kEdge;
  int bottom = 0;  // the lowest the card's bottom may reach
};

// The card keeps the top-right corner but stands below the page's title and
// its first line (with the line's description) in the card's column: at
// 560 px a 356 px card cannot stand beside a centred title, and a page's
// first lines say where the user is. It keeps off the footer's buttons.
ToastBounds toastBounds(const OverlayHost& host, int left, int right) {
  const QWidget* window = host.window();
  ToastBounds bounds{kEdge, window->height() - kEdge};
  QWidget* page = pageUnderToast(host);
  if (page == nullptr || !page->isVisible()) return bounds;
  QList<QRect> lines;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const QRect shown = shownRect(w, window);
    if (shown.isEmpty()) continue;
    if (w->objectName() == QLatin1String("secondaryScreenFooter")) {
      bounds.bottom = std::min(bounds.bottom, shown.top() - kLineGap);
      continue;
    }
    if (shown.right() < left || shown.left() > right || !readsAsLine(w)) continue;
    lines << shown;
  }
  std::sort(lines.begin(), lines.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  // Rows of lines, top-down: what overlaps vertically is one row.
  QList<QPair<int, int>> rows;
  for (const QRect& line : lines) {
    if (!rows.isEmpty() && line.top() <= rows.back().second)
      rows.back().second = std::max(rows.back().second, line.bottom());
    else
      rows.append({line.top(), line.bottom()});
  }
  if (rows.isEmpty()) return bounds;
  // The title's row, then the first line's, with the lines that follow it closely.
  qsizetype last = std::min<qsizetype>(1, rows.size() - 1);
  while (last + 1 < rows.size() && rows[last + 1].first - rows[last].second <= kSameBlockGap) ++last;
  bounds.top = std::max(kEdge, rows[last].second + 1 + kLineGap);
  return bounds;
}

void placeToast(OstrelToastCard* card, QSize window) {
  const OverlayHost* host = OverlayHost::of(card);
  if (host != nullptr && !host->layerOf(card)) return;  // removed, awaiting deletion
  // Narrower than 48 px the window leaves no width: the card is not shown.
  const int width = std::min(kMaxWidth, window.width() - 2 * kEdge);
  card->setVisible(width > 0);
  if (width <= 0) return;
  const int left = window.width() - kEdge - width;
  const int height = card->heightForWidth(width);
  int top = kEdge;
  if (host != nullptr) {
    const ToastBounds bounds = toastBounds(*host, left, left + width - 1);
    // A page whose first lines run too far down: the card stays in the window, off the footer.
    top = std::max(kEdge, std::min(bounds.top, bounds.bottom - height));
  }
  card->setGeometry(left, top, width, height);
}

// The toast that waits for the one on screen to end.
struct PendingToast {
  QPointer<QWidget> context;
  int durationMs;
  ToastKind kind;
  QString message;
};

// Each window shows its own toast, and one may wait behind it: a toast in one
// window never hides or holds back another window's.
struct WindowToasts {
  QPointer<OverlayHost> host;
  QPointer<OstrelToastCard> current;
  std::optional<PendingToast> pending;
};

std::list<WindowToasts>& windowToasts() {
  static std::list<WindowToasts> all;
  return all;
}

WindowToasts* toastsOf(OverlayHost* host, bool create) {
  auto& all = windowToasts();
  std::erase_if(all, [](const WindowToasts& t) { return t.host.isNull(); });
  for (WindowToasts& t : all)
    if (t.host == host) return &t;
  if (!create || host == nullptr) return nullptr;
  return &all.emplace_back(WindowToasts{host, nullptr, std::nullopt});
}

// The toast shown last, in any window.
QPointer<OstrelToastCard>& lastShown() {
  static QPointer<OstrelToastCard> last;
  return last;
}

void removeCurrent(WindowToasts& toasts) {
  OstrelToastCard* card = toasts.current;
  toasts.current = nullptr;
  if (card == nullptr) return;
  if (toasts.host) {
    toasts.host->remove(card);
  } else {
    card->hide();
    card->deleteLater();
  }
}

void showToast(QWidget* context, int durationMs, ToastKind kind, const QString& message);

// The overlay a toast for `context` goes to: the one of the window that holds
// it. In the host program the App's root, which owns that overlay, lies inside
// the host's main window, so a screen naming its top-level window (often held
// across a pop that deletes the screen), or a menu that window owns, would
// find no overlay above it: the one overlay inside the outermost window is the
// one the user sees.
OverlayHost* toastHostOf(const QWidget* context) {
  if (context == nullptr) return nullptr;
  if (OverlayHost* host = OverlayHost::of(context)) return host;
  const QWidget* outermost = context;
  while (outermost->parentWidget() != nullptr) outermost = outermost->parentWidget();
  const QList<OverlayHost*> inside = outermost->findChildren<OverlayHost*>();
  return inside.size() == 1 ? inside.front() : nullptr;
}

// The window's toast ended (its time ran out or it was closed): its waiting one follows.
void endToast(OverlayHost* host) {
  WindowToasts* toasts = toastsOf(host, false);
  if (toasts == nullptr) return;
  removeCurrent(*toasts);
  std::optional<PendingToast> next = std::exchange(toasts->pending, std::nullopt);
  if (next && next->context) showToast(next->context, next->durationMs, next->kind, next->message);
}

void showToast(QWidget* context, int durationMs, ToastKind kind, const QString& message) {
  OverlayHost* host = toastHostOf(context);
  if (host == nullptr) {
    // Shown nowhere; the toast shown last does not stand for it either.
    if (OstrelToastCard* last = lastShown())
      if (WindowToasts* toasts = toastsOf(OverlayHost::of(last), false); toasts && toasts->current == last)
        removeCurrent(*toasts);
    return;
  }
  // Found inside the window named: the card takes its language, palette and
  // clock from the App that owns the overlay.
  if (context != host->window() && !host->window()->isAncestorOf(context)) context = host->window();
  WindowToasts& toasts = *toastsOf(host, true);
  removeCurrent(toasts);
  auto* card = new OstrelToastCard(context, message, kind, durationMs, {});
  QPointer<OstrelToastCard> self = card;
  const QPointer<OverlayHost> guardedHost = host;
  // A replaced toast never removes its successor.
  card->setTimeout([self, guardedHost] {
    const WindowToasts* now = guardedHost ? toastsOf(guardedHost, false) : nullptr;
    if (self && now && now->current == self) endToast(guardedHost);
  });
  toasts.current = card;
  lastShown() = card;
  QObject::connect(host, &OverlayHost::windowResized, card, [card](QSize size) { placeToast(card, size); });
  const auto replace = [card, host] { placeToast(card, host->window()->size()); };
  // The page under it changes, or settles once it is laid out.
  if (Navigator* navigator = host->navigator()) QObject::connect(navigator, &Navigator::topChanged, card, replace);
  QObject::connect(host, &OverlayHost::entriesChanged, card, replace);
  host->insert(card, OverlayLayer::Toasts, false);
  placeToast(card, host->window()->size());
  QTimer::singleShot(0, card, replace);
}

}  // namespace

void showSuccessSnackBar(QWidget* context, const QString& message) {
  showToast(context, kSuccessMs, ToastKind::success, message);
}
void showErrorSnackBar(QWidget* context, const QString& message) {
  showToast(context, kErrorMs, ToastKind::error, message);
}
void showInfoSnackBar(QWidget* context, const QString& message) {
  showToast(context, kInfoMs, ToastKind::info, message);
}

void showSuccessSnackBarAfterCurrent(QWidget* context, const QString& message) {
  // Only a toast of the same window is waited for.
  OverlayHost* host = toastHostOf(context);
  WindowToasts* toasts = host ? toastsOf(host, false) : nullptr;
  if (toasts == nullptr || !toasts->current) return showSuccessSnackBar(context, message);
  toasts->pending = PendingToast{context, kSuccessMs, ToastKind::success, message};
}

void hideOstrelToast() {
  for (WindowToasts& toasts : windowToasts()) {
    toasts.pending.reset();
    removeCurrent(toasts);
  }
}

OstrelToastCard* currentOstrelToast() {
  OstrelToastCard* last = lastShown();
  OstrelToastCard* any = nullptr;
  for (const WindowToasts& toasts : windowToasts()) {
    if (!toasts.current) continue;
    if (toasts.current == last) return last;
    any = toasts.current;
  }
  return any;
}

OstrelToastCard::OstrelToastCard(const QWidget* context, const QString& message, ToastKind kind, int durationMs,
                                 std::function<void()> onTimeout)
    : kind_(kind),
      durationMs_(durationMs),
      clock_(clockOf(context)),
      startMs_(clock_->monotonicMs()),
      dark_(style::ColorScheme::of(context).dark),
      onTimeout_(std::move(onTimeout)) {
  const auto scheme = style::ColorScheme::of(context);
  surface_ = dark_ ? scheme.surfaceContainerHigh : QColor::fromRgba(style::kSurface);
  border_ = dark_ ? style::withOpacity(scheme.outline, 0.4) : QColor::fromRgba(kCardBorder);
  const KindLook look = lookOf(kind);
  fill_ = dark_ ? style::withOpacity(look.darkFill, look.darkOpacity) : QColor::fromRgba(look.lightFill);
  setObjectName("ostrelToast");
  setAttribute(Qt::WA_StyledBackground, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(0);

  auto* image = new QLabel();
  image->setObjectName("ostrelToastImage");
  image->setFixedSize(kImageSize, kImageSize);
  image->setPixmap(bundleImage(look.image, kImageSize));
  row->addWidget(image, 0, Qt::AlignVCenter);
  row->addSpacing(16);

  message_ = new LineHeightLabel(message, kMessageLineHeight);
  message_->setObjectName("ostrelToastMessage");
  style::applyText(message_, style::font(14, 600), dark_ ? scheme.onSurface : QColor::fromRgba(kMessageInk));
  row->addWidget(message_, 1, Qt::AlignVCenter);
  row->addSpacing(8);

  close_ = new QToolButton();
  close_->setObjectName("ostrelToastClose");
  close_->setFixedSize(kCloseSize, kCloseSize);
  close_->setAutoRaise(true);
  close_->setIconSize(QSize(kCloseSize, kCloseSize));
  // In the theme's grey: the file's light grey reads 2.7:1 on the success
  // countdown's green.
  close_->setIcon(
      QIcon(inInk(bundleImage(":/assets/icons/toast/toast_close.png", kCloseSize), style::Palette::of(context).glyph)));
  close_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; border-radius: 18px; }"
                     "QToolButton:hover { background: %1; }")
          .arg(style::qss(style::alpha(style::kShadow, 15))));
  close_->setCursor(Qt::PointingHandCursor);
  close_->setFocusPolicy(Qt::NoFocus);  // a click never takes the focus from a dialog's field
  close_->setToolTip(appTextsOrEnglish(context).closeTooltip());
  connect(close_, &QToolButton::clicked, this, [this] { endToast(OverlayHost::of(this)); });
  row->addWidget(close_, 0, Qt::AlignVCenter);

  ticker_ = new QTimer(this);
  ticker_->setTimerType(Qt::PreciseTimer);
  ticker_->setInterval(16);
  connect(ticker_, &QTimer::timeout, this, &OstrelToastCard::tick);
  ticker_->start();
}

QString OstrelToastCard::message() const { return message_->text(); }

int OstrelToastCard::heightForWidth(int width) const {
  const int textWidth = width - 2 * kPadding - kImageSize - 16 - 8 - kCloseSize;
  const int textHeight = message_->heightForWidth(std::max(1, textWidth));
  return 2 * kPadding + std::max({kImageSize, kCloseSize, textHeight}) + 1;  // + the shadow's pixel
}

void OstrelToastCard::tick() {
  const qint64 elapsed = clock_->monotonicMs() - startMs_;
  progress_ = durationMs_ > 0 ? std::clamp(static_cast<qreal>(elapsed) / durationMs_, 0.0, 1.0) : 1.0;
  update();
  if (progress_ < 1.0) return;
  ticker_->stop();
  if (onTimeout_) onTimeout_();
}

void OstrelToastCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);  // room for the shadow below
  // Shadow: offset (0, 1), blur 2.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kCardShadow));
  p.drawRoundedRect(card.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5), kRadius, kRadius);

  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  p.fillPath(shape, surface_);
  p.save();
  p.setClipPath(shape);
  QRectF fill = card;
  fill.setWidth(card.width() * (1.0 - progress_));
  p.fillRect(fill, fill_);
  p.restore();
  p.setPen(QPen(border_, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

}  // namespace ostrel

#include "moc_ostrel_toast.cpp"
