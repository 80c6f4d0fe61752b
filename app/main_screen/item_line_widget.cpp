/*
 * Measures and paints the rows of an ItemLineModel for a view. The constructor prepares fonts,
 * metrics and text styles; sizeHint works out a row's height from them, geometry divides the
 * rectangle the view then gives the row, and paint draws into those parts with the state that
 * stateOf_ reports. Subtitles and heights are kept between calls, so the owner must call
 * clearCache when the listing or the language changes.
 */
#include "app/main_screen/item_line_widget.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/icon_picker/icons.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_item_titles.h"
#include "app/ui/glyphs/icon_fonts.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "core/utils/text.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"
#include "core/vault/vault_list.h"

namespace ostrel {
namespace {

constexpr int kIconSize = 16;
constexpr int kBadgeMinWidth = 22;
constexpr int kBadgeMinHeight = 19;
constexpr int kBadgeGap = 10;
constexpr int kIconGap = 4;
constexpr int kContentLeft = 4;

// The kind is tested along with the id, so that a tag with the same number is not taken for the
// Bin.
bool isBin(const ItemRow& row) { return row.kind == ItemRow::Kind::item && row.itemId() == doc::kBinItemId; }

QColor colorOf(const utils::Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

}  // namespace

// The line heights are rounded up to whole pixels and shared by all text styles, so a row's height
// depends on which lines it has and not on its style.
ItemLineWidget::ItemLineWidget(const OpenVaultList& openVaults, StateOf stateOf, QObject* parent)
    : QStyledItemDelegate(parent),
      openVaults_(openVaults),
      stateOf_(std::move(stateOf)),
      badgeFont_(style::font(12, 600, -0.12)),
      initialsFont_(style::font(10, 900)),
      titleLine_(static_cast<int>(std::ceil(QFontMetricsF(style::font(14, 500, -0.14)).height()))),
      subtitleLine_(static_cast<int>(std::ceil(QFontMetricsF(style::font(12, 500, -0.14)).height()))) {
  // The subtitle font is the title's with another size, so it keeps the weight and letter spacing.
  const auto make = [](QFont title, QColor color) {
    QFont subtitle = title;
    subtitle.setPixelSize(12);
    return TextStyle{title, subtitle, QFontMetricsF(title), QFontMetricsF(subtitle), color};
  };
  // textStyle picks these by position: the order here and the indexes there must change together.
  styles_.push_back(make(style::font(14, 500), style::withOpacity(kInk, 0.45)));  // the Bin
  styles_.push_back(make(style::font(14, 400), style::withOpacity(kInk, 0.35)));  // inside a Bin
  styles_.push_back(make(style::font(14, 500, -0.14), QColor::fromRgba(kInk)));   // vault roots
  styles_.push_back(make(style::font(14, 400, -0.14), QColor::fromRgba(kInk)));   // the rest
  chevronDown_ = materialCodePoint(u"expand_more").value_or(0);
  chevronRight_ = materialCodePoint(u"chevron_right").value_or(0);
}

// The first match wins: a Bin row takes the Bin's style even if it is flagged inTrash as well.
const ItemLineWidget::TextStyle& ItemLineWidget::textStyle(const ItemRow& row) const {
  if (isBin(row)) return styles_[0];
  if (row.inTrash) return styles_[1];
  if (row.isVaultRoot()) return styles_[2];
  return styles_[3];
}

// Gives null for an index of any other kind of model. paint checks for that; the other methods
// need an index of an ItemLineModel.
const ItemLineModel* ItemLineWidget::modelOf(const QModelIndex& index) const {
  return qobject_cast<const ItemLineModel*>(index.model());
}

QFont ItemLineWidget::titleFont(const ItemRow& row) const { return textStyle(row).title; }

QColor ItemLineWidget::titleColor(const ItemRow& row) const { return textStyle(row).color; }

bool ItemLineWidget::hasSubtitle(const QModelIndex& index) const {
  const ItemRow& row = modelOf(index)->row(index);
  if (row.isTag() || row.isVaultRoot()) return false;
  const Vault* vault = openVaults_.byIdHash(row.address.vaultIdHash);
  if (vault == nullptr) return false;
  // With several vaults open the subtitle starts with the vault's name, so every item has one;
  // with a single vault only an item with a parent entry does. sizeHint and geometry both ask
  // here, which keeps height and layout in step.
  return openVaults_.count() > 1 || vault->parentsById.contains(row.itemId());
}

QString ItemLineWidget::subtitleOf(const QModelIndex& index) const {
  const ItemRow& row = modelOf(index)->row(index);
  if (!hasSubtitle(index)) return {};
  // The vault is part of the key because two open vaults may hold the same item id.
  const QPair<qint64, qint64> key(row.itemId(), row.address.vaultIdHash);
  if (const auto found = subtitles_.constFind(key); found != subtitles_.cend()) return *found;
  const Vault* vault = openVaults_.byIdHash(row.address.vaultIdHash);
  QStringList titles =
      shownParentTitles(*vault, row.itemId(), appTextsOrEnglish(qobject_cast<const QWidget*>(QObject::parent())));
  // In a vault named Work, an item under Mail shows "Work / Mail" while two vaults are open and
  // "Mail" while one is.
  if (openVaults_.count() > 1) titles.prepend(QString::fromStdString(vault->name()));
  QString text = titles.join(QStringLiteral(" / "));
  subtitles_.insert(key, text);
  return text;
}

QString ItemLineWidget::countBadgeText(const QModelIndex& index) const {
  const ItemRow& row = modelOf(index)->row(index);
  const Vault* vault = openVaults_.byIdHash(row.address.vaultIdHash);
  // A row whose vault is not in the open list counts as 0.
  return QString::number(vault != nullptr ? row.keptItems : 0);
}

qreal ItemLineWidget::badgeWidth(const QString& text) const {
  // The centred text gets 6 px on either side: 8 px of text give 20 and are raised to 22, while 15
  // px give 27.
  return std::max<qreal>(kBadgeMinWidth, QFontMetricsF(badgeFont_).horizontalAdvance(text) + 12);
}

QSize ItemLineWidget::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int width = option.rect.width() > 0 ? option.rect.width() : 200;
  // The node id serves as cache key because a height does not depend on the width. Ids are reused
  // after a model reset, so the cache must be cleared with it.
  const auto node = static_cast<std::size_t>(index.internalId());
  if (node < heights_.size() && heights_[node] != 0) return {width, heights_[node]};
  const ItemRow& row = modelOf(index)->row(index);
  // If the lines measure 17 and 15 px, an item without a subtitle is 24 + 24 = 48 high, the icon
  // box deciding; with a subtitle it is 32 + 24 = 56. A vault root is 19 + 24 = 43, the badge
  // deciding.
  int content = titleLine_ + (hasSubtitle(index) ? subtitleLine_ : 0);
  if (!row.isVaultRoot() && !row.isTag()) content = std::max(content, kIconBox);
  if (row.isVaultRoot()) content = std::max(content, kBadgeMinHeight);
  const int height = std::max(kChevronSize, content + 2 * kPadding);
  // Growing to at least double the size keeps the copying small when the rows are asked one after
  // another. New entries are 0, which means not yet worked out.
  if (node >= heights_.size()) heights_.resize(std::max(node + 1, heights_.size() * 2), 0);
  heights_[node] = static_cast<std::uint16_t>(height);
  return {width, height};
}

ItemLineWidget::Geometry ItemLineWidget::geometry(const QRect& rect, const QModelIndex& index) const {
  const ItemLineModel* model = modelOf(index);
  const ItemRow& row = model->row(index);
  const bool guides = model->showsGuides();
  const int level = guides ? model->level(index) : 0;
  Geometry g;
  const qreal left = rect.left() + (guides ? 14 : 12);
  // The chevron's width is reserved even without child rows, so titles of one level line up. At
  // level 2 with guides, in a row starting at 0, the area runs from 14 to 60, the icon from 64 to
  // 88, and the text starts at 92.
  g.leading = QRectF(left, rect.top(), level * kLevelIndent + kChevronSize, rect.height());
  if (model->hasChildRows(index))
    g.chevron = QRectF(left + level * kLevelIndent, rect.top() + (rect.height() - kChevronSize) / 2.0, kChevronSize,
                       kChevronSize);
  qreal x = g.leading.right() + kContentLeft;
  // QRect::right() lies one pixel short of the edge, hence the + 1.
  const qreal right = rect.right() + 1 - kPadding;
  if (!row.isVaultRoot() && !row.isTag()) {
    g.icon = QRectF(x, rect.top() + (rect.height() - kIconBox) / 2.0, kIconBox, kIconBox);
    x = g.icon.right() + kIconGap;
  }
  const bool sub = hasSubtitle(index);
  const qreal column = titleLine_ + (sub ? subtitleLine_ : 0);
  qreal y = rect.top() + (rect.height() - column) / 2.0;
  // The subtitle takes the upper line and pushes the title down; together they are centred in the
  // row.
  if (sub) {
    g.subtitle = QRectF(x, y, std::max<qreal>(0, right - x), subtitleLine_);
    y += subtitleLine_;
  }
  qreal titleWidth = std::max<qreal>(0, right - x);
  if (row.isVaultRoot()) {
    const qreal badge = badgeWidth(countBadgeText(index));
    const qreal natural = textStyle(row).titleMetrics.horizontalAdvance(model->shownTitle(index));
    // The badge follows the title directly, and a long title gives way to it. With x at 36, right
    // at 288 and a badge of 22, up to 220 px are left for the title; one of 120 puts the badge at
    // 166. The inner max keeps the upper bound from dropping below 0, which std::clamp does not
    // allow.
    titleWidth = std::clamp<qreal>(natural, 0, std::max<qreal>(0, right - x - kBadgeGap - badge));
    g.badge = QRectF(x + titleWidth + kBadgeGap, y + (titleLine_ - kBadgeMinHeight) / 2.0, badge, kBadgeMinHeight);
  }
  g.title = QRectF(x, y, titleWidth, titleLine_);
  return g;
}

// Each level's line runs through the middle of its chevron column, at 9 of 18 px. For level 2,
// flags {true, false} and h = 48 there is a full line at x = 9, a half line at x = 23 down to 24,
// and a branch from there to x = 28. An open row with children adds a line at x = 37 from 33 to
// 48, starting below its own chevron.
std::vector<std::pair<QPointF, QPointF>> ItemLineWidget::guideLines(qreal h, int level, const std::vector<bool>& flags,
                                                                    bool expandedWithChildren) {
  std::vector<std::pair<QPointF, QPointF>> lines;
  for (int i = 0; i < level; ++i) {
    const qreal x = i * kLevelIndent + 9;
    // A level without a flag is drawn as if a later sibling followed.
    if (static_cast<std::size_t>(i) >= flags.size() || flags[static_cast<std::size_t>(i)])
      lines.emplace_back(QPointF(x, 0), QPointF(x, h));
    else if (i == level - 1)
      lines.emplace_back(QPointF(x, 0), QPointF(x, h / 2));
  }
  if (level > 0)
    lines.emplace_back(QPointF((level - 1) * kLevelIndent + 9, h / 2), QPointF(level * kLevelIndent, h / 2));
  if (expandedWithChildren && h / 2 + 9 < h)
    lines.emplace_back(QPointF(level * kLevelIndent + 9, h / 2 + 9), QPointF(level * kLevelIndent + 9, h));
  return lines;
}

void ItemLineWidget::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ItemLineModel* model = modelOf(index);
  if (model == nullptr || model->listing() == nullptr) return;
  const ItemRow& row = model->row(index);
  // Without a callback the row is drawn unselected, closed and unshaded.
  const RowState state = stateOf_ ? stateOf_(index) : RowState{};
  const QRect rect = option.rect;
  const auto* view = qobject_cast<const QWidget*>(option.widget);
  const bool dark = style::ColorScheme::of(view).dark;
  // The row's ink from the palette of its view: the light title ink would be
  // navy on a dark page.
  const style::Palette colors = style::Palette::of(view);
  const auto ink = [&](const QColor& light) {
    if (!dark) return light;
    QColor shown = colors.title;
    // The light colour's opacity is kept, so the Bin and the rows inside it stay paler on a dark
    // page too.
    shown.setAlphaF(light.alphaF());
    return shown;
  };

  // The accent marks (chevron, initials, count) in the kit's accent for the
  // theme, read on what the row shows under them: the light accent on a
  // dark desktop's base read 3.65:1, on a chosen row 2.9:1.
  const QColor selectedFill = style::withOpacity(style::kAccent, dark ? 0.18 : 0.08);
  const QColor under = state.selected ? style::shownOver(selectedFill, colors.surface) : colors.surface;
  const QColor accent = style::accentInkOn(view, under, 4.5);
  // The 10 px initials antialias to a paler ink than their pen (the dark
  // accent's 5:1 on a chosen row shows as 4.4:1): held to more.
  const QColor initialsInk = style::accentInkOn(view, under, 5.5);

  // The view paints its rows with one painter: without the save and restore, the pen, font and
  // antialiasing set here would carry over to the next row.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (state.selected)
    painter->fillRect(rect, selectedFill);
  else if (state.hover > 0)
    painter->fillRect(rect, style::withOpacity(style::kAccent, 0.04 * state.hover));
  // Drawn after the fills, which would otherwise tint it.
  painter->fillRect(QRectF(rect.left(), rect.top(), rect.width(), 0.5), QColor::fromRgba(kTopLine));

  const Geometry g = geometry(rect, index);
  const bool hasChildren = model->hasChildRows(index);
  if (model->showsGuides()) {
    QPen pen(QColor::fromRgba(kGuideColor), 1);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    const auto lines =
        guideLines(rect.height(), model->level(index), model->ancestorFlags(index), hasChildren && state.expanded);
    for (const auto& [from, to] : lines) painter->drawLine(from + g.leading.topLeft(), to + g.leading.topLeft());
  }
  if (!g.chevron.isEmpty()) {
    paintIconGlyph(*painter, g.chevron, IconFont::MaterialIcons, state.expanded ? chevronDown_ : chevronRight_, accent);
  }

  if (!g.icon.isEmpty()) {
    if (row.iconName) {
      // A name the catalogue lacks leaves the box empty, without initials.
      if (const ExampleIcon* icon = awesomeExampleIconByName(QString::fromStdString(*row.iconName))) {
        const QRectF glyph(g.icon.center().x() - kIconSize / 2.0, g.icon.center().y() - kIconSize / 2.0, kIconSize,
                           kIconSize);
        const QColor color = row.iconColor ? colorOf(*row.iconColor) : ink(QColor::fromRgba(kInk));
        // Only icons marked as mirrored are flipped, and only in a right-to-left layout.
        const bool flip = icon->iconData().mirrored && option.direction == Qt::RightToLeft;
        paintIconGlyph(*painter, glyph, icon->iconData().font, icon->iconData().codePoint, color, flip);
      }
    } else {
      painter->setFont(initialsFont_);
      painter->setPen(initialsInk);
      painter->drawText(g.icon, Qt::AlignCenter | Qt::TextSingleLine,
                        QString::fromStdString(utils::twoLettersFromText(row.title)));
    }
  }

  const TextStyle& text = textStyle(row);
  if (!g.subtitle.isEmpty()) {
    painter->setFont(text.subtitle);
    painter->setPen(style::withOpacity(style::ColorScheme::of(view).onSurface, 0.6));
    // The cache holds the whole path; it is shortened at each painting because the width may have
    // changed.
    const QString subtitle = text.subtitleMetrics.elidedText(subtitleOf(index), Qt::ElideRight, g.subtitle.width());
    painter->drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, subtitle);
  }
  painter->setFont(text.title);
  painter->setPen(ink(text.color));
  // A vault root's title box can be exactly as wide as its text; the extra half pixel keeps a
  // rounding difference from eliding it.
  const QString title = text.titleMetrics.elidedText(model->shownTitle(index), Qt::ElideRight, g.title.width() + 0.5);
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);

  if (!g.badge.isEmpty()) {
    QPainterPath path;
    path.addRoundedRect(g.badge, 6, 6);
    painter->fillPath(path, colors.accentTint);
    painter->setFont(badgeFont_);
    // The count stands on the tint, which itself lies over the row's fill, so its contrast is
    // measured against both together.
    painter->setPen(style::accentInkOn(view, style::shownOver(colors.accentTint, under), 4.5));
    painter->drawText(g.badge, Qt::AlignCenter | Qt::TextSingleLine, countBadgeText(index));
  }
  painter->restore();
}

}  // namespace ostrel

#include "moc_item_line_widget.cpp"
