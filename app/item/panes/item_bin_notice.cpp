/*
 * Draws a rounded, tinted band with a glyph, a wrapping text and a restore button that runs the
 * callback given to the constructor. The constructor only lays out empty widgets; their texts, ink
 * and pixmap are filled in by the applyTextsWhenPolished callback, while paintEvent reads the
 * palette anew at each paint.
 */
#include "app/item/panes/item_bin_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/texts_when_polished.h"

namespace ostrel {
namespace {

constexpr int kBinNoticeRadius = 12;
constexpr int kBinNoticeGlyph = 20;

}  // namespace

ItemBinNotice::ItemBinNotice(std::function<void()> onRestore, QWidget* parent)
    : QFrame(parent), onRestore_(std::move(onRestore)), glyph_(new QLabel), text_(new QLabel) {
  setObjectName("itemBinNotice");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(10);
  glyph_->setFixedSize(kBinNoticeGlyph, kBinNoticeGlyph);
  row->addWidget(glyph_, 0, Qt::AlignVCenter);
  text_->setObjectName("itemBinNoticeText");
  text_->setWordWrap(true);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(text_, 1, Qt::AlignVCenter);
  restore_ = styledButton(QString(), ostrelPrimaryButtonStyle(), "itemBinRestore");
  restore_->setCursor(Qt::PointingHandCursor);
  connect(restore_, &QPushButton::clicked, this, [this] {
    // An empty std::function would throw when called, so a notice without a callback simply
    // ignores the click.
    if (onRestore_) onRestore_();
  });
  row->addWidget(restore_, 0, Qt::AlignVCenter);
  // The pixmap is made here along with the texts because it needs the palette's ink and the device
  // pixel ratio, which belong to the widget once it is in place.
  applyTextsWhenPolished(this, [this](const AppLocalizations& texts) {
    const style::Palette palette = style::Palette::of(this);
    style::applyText(text_, style::font(14, 500), palette.onWarningTint);
    glyph_->setPixmap(
        materialGlyphPixmap("delete_outline", palette.onWarningTint, kBinNoticeGlyph, devicePixelRatioF()));
    text_->setText(texts.itemInBinNotice());
    restore_->setText(texts.itemRestoreFromBin());
  });
}

// Paints the background itself, without a pen, so the fill reaches the edge and no frame line
// shows.
void ItemBinNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(style::Palette::of(this).warningTint);
  p.drawRoundedRect(QRectF(rect()), kBinNoticeRadius, kBinNoticeRadius);
}

}  // namespace ostrel

#include "moc_item_bin_notice.cpp"
