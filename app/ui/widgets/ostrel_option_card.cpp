/*
 * Paints and measures two kinds of button by hand: a wide card offering one choice, and a small
 * square icon button with its overflow-menu variant. The card's height follows from its width,
 * since its texts wrap, and painting measures the same texts again to centre them. Clicks come
 * from QAbstractButton and are passed to the callback given at construction. Hover and press are
 * not stored but read from the button while painting.
 */
#include "app/ui/widgets/ostrel_option_card.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_dialog_style.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kCardSurface = style::kControl;
constexpr QRgb kDarkCardBorder = style::alpha(style::kSurface, 0x3D);
constexpr qreal kCardRadius = 14;
constexpr int kTile = 44;
constexpr qreal kSoftRadius = 5.7;
const QMargins kInsets(12, 12, 10, 12);

// Measuring and painting both take their fonts from these three functions, so a change here
// reaches the card's height as well as its text.
QFont titleFont() { return style::font(15, 600, -0.15); }
QFont descriptionFont() { return style::font(13, 400, -0.14); }
QFont badgeFont() { return style::font(12, 600, -0.1); }

}  // namespace

OstrelOptionCard::OstrelOptionCard(Params params, QWidget* parent)
    : QAbstractButton(parent), params_(std::move(params)) {
  setObjectName("ostrelOptionCard");
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);  // repainted as the pointer enters and leaves
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The text is not drawn from here, as paintEvent() uses params_; it gives the button a name for
  // assistive technology.
  setText(params_.title);
  setAccessibleDescription(params_.description);  // painted, so read out from here
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (params_.onTap) params_.onTap();
  });
}

// The hint assumes a width of 360; a layout that gives another width asks heightForWidth() for the
// matching height.
QSize OstrelOptionCard::sizeHint() const { return {360, heightForWidth(360)}; }

// The width left for text is what remains after the insets, the tile, the gaps and the arrow: at
// 360 that is 360 - 12 - 10 - 44 - 12 - 4 - 18 = 260. Below a width of 110 it is held at 10, so
// the measuring never gets a zero or negative width.
int OstrelOptionCard::heightForWidth(int width) const {
  const int textWidth = std::max(10, width - kInsets.left() - kInsets.right() - kTile - 12 - 4 - 18);
  const int flags = Qt::TextWordWrap;
  // The height of 10000 is just ample room for wrapping; the result is the height the wrapped
  // lines really take.
  int h = QFontMetrics(titleFont()).boundingRect(0, 0, textWidth, 10000, flags, params_.title).height();
  h += 2 + QFontMetrics(descriptionFont()).boundingRect(0, 0, textWidth, 10000, flags, params_.description).height();
  if (params_.badge)
    h += 6 + QFontMetrics(badgeFont()).boundingRect(0, 0, textWidth, 10000, flags, *params_.badge).height();
  // The tile sets the least height. Texts adding up to 36 still give 12 + 44 + 12 = 68, while
  // texts adding up to 54 give 78.
  return kInsets.top() + std::max(kTile, h) + kInsets.bottom();
}

void OstrelOptionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool dark = style::ColorScheme::of(this).dark;
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(card, kCardRadius, kCardRadius);
  p.fillPath(shape, dark ? style::withOpacity(QColor(Qt::white), 0.04) : QColor::fromRgba(kCardSurface));
  // Pressed is tested first because the pointer is usually over a pressed card too. The tint is
  // translucent and goes over the base fill, before the border, so the outline keeps its colour.
  if (isDown()) {
    p.fillPath(shape, style::withOpacity(style::kAccent, 0.12));
  } else if (underMouse()) {
    p.fillPath(shape, style::withOpacity(style::kAccent, 0.08));
  }
  p.setPen(QPen(QColor::fromRgba(dark ? kDarkCardBorder : style::kHairline), 1));
  p.drawPath(shape);

  const QRect content = rect().marginsRemoved(kInsets);
  // Icon tile.
  const QRectF tile(content.left() + 0.5, content.top() + (content.height() - kTile) / 2.0 + 0.5, kTile - 1, kTile - 1);
  // In the light theme the tile is white with a hairline; in the dark one it is an accent wash
  // with no outline.
  p.setBrush(dark ? style::withOpacity(style::kAccent, 0.18) : QColor(Qt::white));
  p.setPen(dark ? QPen(Qt::NoPen) : QPen(QColor::fromRgba(style::kHairline), 1));
  p.drawRoundedRect(tile, 12, 12);
  p.drawPixmap(QPointF(tile.center().x() - 11, tile.center().y() - 11),
               materialGlyphPixmap(params_.icon, QColor::fromRgba(style::kAccent), 22, devicePixelRatioF()));
  // Text column.
  const int left = content.left() + kTile + 12;
  const int textWidth = content.right() - 4 - 18 - left;
  const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
  // All texts are measured before any is drawn, because the starting height of the first depends
  // on the total.
  const QRect titleRect = QFontMetrics(titleFont()).boundingRect(0, 0, textWidth, 10000, flags, params_.title);
  const QRect descRect =
      QFontMetrics(descriptionFont()).boundingRect(0, 0, textWidth, 10000, flags, params_.description);
  QRect badgeRect;
  if (params_.badge) badgeRect = QFontMetrics(badgeFont()).boundingRect(0, 0, textWidth, 10000, flags, *params_.badge);
  const int total = titleRect.height() + 2 + descRect.height() + (params_.badge ? 6 + badgeRect.height() : 0);
  // Centres the text block: with 44 px of content and 36 px of text it starts 4 px down. When the
  // text is taller than the room it starts at the top inset instead of above it.
  int y = content.top() + std::max(0, (content.height() - total) / 2);
  p.setFont(titleFont());
  p.setPen(OstrelDialogStyle::titleColor(this));
  p.drawText(QRect(left, y, textWidth, titleRect.height()), flags, params_.title);
  y += titleRect.height() + 2;
  p.setFont(descriptionFont());
  p.setPen(OstrelDialogStyle::bodyColor(this));
  p.drawText(QRect(left, y, textWidth, descRect.height()), flags, params_.description);
  y += descRect.height();
  // The badge's 6 px gap is added only along with a badge, as in the total above and in
  // heightForWidth().
  if (params_.badge) {
    y += 6;
    p.setFont(badgeFont());
    p.setPen(QColor::fromRgba(style::kAccent));
    p.drawText(QRect(left, y, textWidth, badgeRect.height()), flags, *params_.badge);
  }
  // Forward arrow.
  p.drawPixmap(QPointF(content.right() - 18 + 1, content.top() + (content.height() - 18) / 2.0),
               materialGlyphPixmap("arrow_forward_ios", QColor::fromRgba(style::kAccent), 18, devicePixelRatioF()));
}

OstrelSoftIconButton::OstrelSoftIconButton(const QString& glyph, std::function<void()> onPressed,
                                           const QString& tooltip, int boxSize, int iconSize, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), boxSize_(boxSize), iconSize_(iconSize) {
  setObjectName("ostrelSoftIconButton");
  setFixedSize(boxSize, boxSize);
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  // The callback runs on a completed click, not on the press. An empty one is not connected at
  // all, which is how the kebab button ends up with no action.
  if (onPressed) connect(this, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
}

// The state tint is a second translucent layer over the base square, and being pressed wins over
// being hovered. The painter is left without a pen and with a changed brush, so a caller drawing
// shapes afterwards must set its own.
void paintOstrelSoftSquare(QPainter& painter, const QAbstractButton& button) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(style::kAccentTint));
  painter.drawRoundedRect(QRectF(button.rect()), kSoftRadius, kSoftRadius);
  if (button.isDown() || button.underMouse()) {
    painter.setBrush(style::withOpacity(style::kAccent, button.isDown() ? 0.12 : 0.06));
    painter.drawRoundedRect(QRectF(button.rect()), kSoftRadius, kSoftRadius);
  }
}

void OstrelSoftIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintOstrelSoftSquare(p, *this);
  // Centres the glyph, by half pixels if need be: (24 - 19) / 2 = 2.5 at the default sizes.
  const qreal offset = (boxSize_ - iconSize_) / 2.0;
  // The theme's accent: the light one on a dark card reads below 3:1.
  p.drawPixmap(QPointF(offset, offset),
               materialGlyphPixmap(glyph_, style::Palette::of(this).accent, iconSize_, devicePixelRatioF()));
}

OstrelKebabButton::OstrelKebabButton(QWidget* parent)
    : OstrelSoftIconButton("more_vert", {}, QString(), 24, 19, parent) {
  // Replaces the object name set by the base constructor, so a lookup by name must use this one.
  setObjectName("ostrelKebabButton");
}

}  // namespace ostrel

#include "moc_ostrel_option_card.cpp"
