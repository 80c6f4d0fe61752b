/*
 * Turns an item's history into timeline entries and draws a card for each, with a row per changed
 * attribute. The constructor and setHistory go through rebuild, which stores the entries;
 * retranslate then replaces the whole body from them, and does so again on a language change. Rows
 * that can be masked carry a button that starts mask(), which asks for confirmation, finds the
 * open vault by its id hash and masks the value there. The stored entries don't change by that:
 * the owner hears of it through onMasked and has to call setHistory to show the new state.
 */
#include "app/item/history/item_history_widget.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/app/app_services.h"
#include "app/item/item_answer_hold.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/shown_dates.h"
#include "app/ui/dialogs/common_dialogs.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/glyph_tool_button.h"
#include "app/ui/widgets/ostrel_styles.h"
#include "app/ui/widgets/ostrel_toast.h"
#include "core/log.h"
#include "core/utils/clock.h"
#include "core/vault/history/history_keys.h"
#include "core/vault/vault.h"
#include "core/vault/vault_document.h"

namespace ostrel {

namespace {

const QString kNoValue = QStringLiteral("—");

QString qText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A missing text becomes the dash, while one that is present but empty stays empty.
QString valueText(const std::optional<std::string>& text) { return text ? qText(*text) : kNoValue; }

// "abc", or "abc → abd" for a change.
QString changeText(const HistoryValueChange& change) {
  switch (change.kind()) {
    case HistoryValueChange::Kind::Added:
      return valueText(change.newText);
    case HistoryValueChange::Kind::Removed:
      return valueText(change.oldText);
    case HistoryValueChange::Kind::Changed:
      break;
  }
  return valueText(change.oldText) + QStringLiteral(" → ") + valueText(change.newText);
}

// A move records the folder's stored title beside its raw id. Only the titles
// mean something to a user, so the id row is dropped. The Bin's stored title is
// English whatever the language: name it by its id instead, as the tree and the
// breadcrumbs do.
std::vector<HistoryValueChange> shownMoveRows(std::vector<HistoryValueChange> rows, const AppLocalizations& texts) {
  const auto named = [&rows](std::string_view name) {
    return std::find_if(rows.begin(), rows.end(), [name](const HistoryValueChange& c) { return c.name == name; });
  };
  const auto ids = named(hist::kParentId);
  const auto titles = named(hist::kParent);
  // Both rows are needed: without the id the Bin can't be recognised, and without the title
  // nothing readable would be left once the id is dropped.
  if (ids == rows.end() || titles == rows.end()) return rows;
  const std::string bin = std::to_string(doc::kBinItemId);
  const std::string shown = texts.binFolderName().toStdString();
  // A masked title stays masked.
  const auto name = [&](const std::optional<std::string>& id, std::optional<std::string>& title) {
    // An absent id never equals the Bin's, and each side is judged by itself: a move from the Bin
    // to "Work" renames the old title and leaves "Work" alone.
    if (id == bin && title && *title != hist::kMasked) title = shown;
  };
  name(ids->oldText, titles->oldText);
  name(ids->newText, titles->newText);
  // Erasing comes last because it invalidates ids and any iterator behind it, which may include
  // titles.
  rows.erase(ids);
  return rows;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, bool selectable) {
  auto* label = new QLabel(text);
  // Values come from the vault and from peers: never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  style::applyText(label, font, color);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* glyphLabel(const QString& glyph, const QColor& color, int size) {
  auto* label = new QLabel;
  label->setPixmap(materialGlyphPixmap(glyph, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// Ages are counted against the services' clock, with the system clock as fallback for a widget
// that finds no services.
const Clock& clockFor(const QWidget* context) {
  AppServices* services = AppServices::find(context);
  return services != nullptr ? services->clock() : Clock::system();
}

// The dot and the lines of the timeline beside a card.
class TimelineRail : public QWidget {
 public:
  TimelineRail(bool lineAbove, bool lineBelow) : lineAbove_(lineAbove), lineBelow_(lineBelow) {
    setFixedWidth(32);
    // The rail grows with the card beside it, so its lower line runs to the end of the row and
    // meets the next row's upper line.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cx = width() / 2.0;
    constexpr qreal dotTop = 18;  // level with the card's header line
    const style::Palette palette = style::Palette::of(this);
    const QColor line = style::withOpacity(palette.glyph, 0.25);
    // The dot is centred at y = 24 with radius 8, so it spans 16 to 32. The upper line ends at 14
    // and the lower one starts at 34, which leaves 2 px free on both sides. In a row 120 px high
    // the lower line is 86 px long and ends at the bottom edge.
    if (lineAbove_) p.fillRect(QRectF(cx - 1, 0, 2, dotTop - 4), line);
    if (lineBelow_) p.fillRect(QRectF(cx - 1, dotTop + 16, 2, height() - dotTop - 16), line);
    p.setPen(Qt::NoPen);
    // The order makes the dot: a shadow 1 px lower, the surface disc over it, then a smaller
    // accent disc that leaves a 2 px ring of surface.
    p.setBrush(QColor::fromRgba(style::alpha(style::kShadow, 24)));
    p.drawEllipse(QPointF(cx, dotTop + 7), 8, 8);
    p.setBrush(palette.surface);
    p.drawEllipse(QPointF(cx, dotTop + 6), 8, 8);
    p.setBrush(palette.accent);
    p.drawEllipse(QPointF(cx, dotTop + 6), 6, 6);
  }

 private:
  bool lineAbove_;
  bool lineBelow_;
};

}  // namespace

// Splits a stored key at each step from a-z to A-Z and turns underscores into spaces: for
// "passwordHint" the "d" before "H" writes "d h" and skips the "H", giving "Password hint".
// Letters outside ASCII don't cause a split.
QString humanizeHistoryName(const QString& name) {
  QString out;
  out.reserve(name.size() + 4);
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    const bool lowerAscii = c >= QLatin1Char('a') && c <= QLatin1Char('z');
    // Past the end this is the null character, which fails the A-Z test, so the last letter needs
    // no case of its own.
    const QChar n = i + 1 < name.size() ? name[i + 1] : QChar();
    const bool nextUpperAscii = n >= QLatin1Char('A') && n <= QLatin1Char('Z');
    out += c;
    if (lowerAscii && nextUpperAscii) {
      out += QLatin1Char(' ');
      out += n.toLower();
      ++i;
    }
  }
  out.replace(QLatin1Char('_'), QLatin1Char(' '));
  // Guards out[0] below, which an empty name would not have.
  if (out.isEmpty()) return name;
  out[0] = out[0].toUpper();
  return out;
}

namespace {

// The attributes a user edits most (the title, a field's label, value and
// type) have their names in the window's language; the other keys are shown
// as stored, made readable.
QString shownHistoryName(const QString& name, const AppLocalizations& texts) {
  if (name == QLatin1String("title")) return texts.itemPageTitleLabel();
  if (name == QLatin1String("label")) return texts.historyNameLabel();
  if (name == QLatin1String("value")) return texts.historyNameValue();
  if (name == QLatin1String("values")) return texts.historyNameValues();
  if (name == QLatin1String("type")) return texts.historyNameType();
  if (name == QLatin1String("parent")) return texts.historyNameParent();
  return humanizeHistoryName(name);
}

// One changed attribute: the kind's icon, the name, the value text and, when
// it can be masked, the mask button.
QWidget* attributeRow(ItemHistoryWidget* owner, const HistoryValueChange& change, bool canMask) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("itemHistoryAttribute"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const style::Palette palette = style::Palette::of(owner);
  QString glyph;
  // A changed value keeps this colour; added and removed ones replace it in the switch.
  QColor color = palette.text;
  switch (change.kind()) {
    case HistoryValueChange::Kind::Added:
      glyph = QStringLiteral("add_circle_outline");
      color = palette.title;
      break;
    case HistoryValueChange::Kind::Removed:
      glyph = QStringLiteral("remove_circle_outline");
      color = palette.onDangerTint;
      break;
    case HistoryValueChange::Kind::Changed:
      glyph = QStringLiteral("edit");
      break;
  }
  auto* icon = glyphLabel(glyph, color, 18);
  // The glyph's name is part of the object name, as in "itemHistoryKind_edit", so the kind of a
  // row can be told from outside.
  icon->setObjectName(QStringLiteral("itemHistoryKind_") + glyph);
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* name = plainLabel(shownHistoryName(qText(change.name), appTextsOrEnglish(owner)), style::font(12, 600),
                          style::withOpacity(palette.text, 0.8), false);
  name->setObjectName(QStringLiteral("itemHistoryName"));
  auto* value = plainLabel(changeText(change), style::font(12), color, true);
  value->setObjectName(QStringLiteral("itemHistoryValue"));
  // A long unbroken value (a sealed text, a key) would otherwise widen the
  // card past a narrow window and push the mask button out of sight.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(name);
  column->addWidget(value);
  layout->addLayout(column, 1);
  if (canMask) {
    QToolButton* button = glyphToolButton(QStringLiteral("itemHistoryMask"), QStringLiteral("visibility_off"),
                                          style::withOpacity(palette.text, 0.7), 20, 36);
    button->setToolTip(appTextsOrEnglish(owner).historyMaskValue());
    // The lambda copies the change, since the caller's row list is gone by the time of a click.
    // The connection ends with the row, and the guard covers the owner. The task is dropped on
    // purpose: the coroutine goes on without it and reports its own errors.
    QPointer<ItemHistoryWidget> guard(owner);
    QObject::connect(button, &QToolButton::clicked, row, [guard, row, change] {
      if (guard) static_cast<void>(guard->mask(row, change));
    });
    layout->addWidget(button, 0, Qt::AlignTop);
  }
  return row;
}

}  // namespace

// The vault may be null: then there is no id hash, rows get no mask button and openVault() returns
// null. The pointer itself isn't kept. layout_ must exist before rebuild(), which adds the body to
// it.
ItemHistoryWidget::ItemHistoryWidget(const ItemsHistoryWrapper& history, Vault* vault, std::int64_t itemId,
                                     std::function<void()> onMasked, QWidget* parent)
    : QWidget(parent),
      vaultIdHash_(vault ? std::optional<std::int64_t>(vault->idHash()) : std::nullopt),
      itemId_(itemId),
      onMasked_(std::move(onMasked)),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("itemHistoryWidget"));
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild(history);
}

ItemHistoryWidget::~ItemHistoryWidget() = default;

void ItemHistoryWidget::setHistory(const ItemsHistoryWrapper& history, Vault* vault) {
  // Set before rebuild(), which decides by it whether rows get a mask button. The item id stays,
  // so the new history must be of the same item.
  vaultIdHash_ = vault ? std::optional<std::int64_t>(vault->idHash()) : std::nullopt;
  rebuild(history);
}

void ItemHistoryWidget::rebuild(const ItemsHistoryWrapper& history) {
  entries_ = historyTimeline(history.array());
  retranslate();
}

void ItemHistoryWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The timeline's texts and dates are its whole face: it is drawn again from
// the entries it holds.
void ItemHistoryWidget::retranslate() {
  if (body_) {
    // The old body may hold the very button whose click led here, so it is deleted later, from the
    // event loop. Until then it is hidden, which keeps it from taking space beside the new body.
    body_->hide();
    body_->deleteLater();
    body_ = nullptr;
  }
  const AppLocalizations& texts = appTextsOrEnglish(this);
  const std::vector<HistoryTimelineEntry>& entries = entries_;
  const style::Palette palette = style::Palette::of(this);

  if (entries.empty()) {
    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("itemHistoryEmpty"));
    auto* column = new QVBoxLayout(body_);
    // This stretch and the one at the end share the free height and centre the message vertically.
    column->addStretch();
    auto* icon = glyphLabel(QStringLiteral("history"), style::withOpacity(palette.glyph, 0.5), 64);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* title =
        plainLabel(texts.historyEmptyTitle(), style::font(18, 600), QColor::fromRgba(style::kTitleInk), false);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(6);
    auto* line = plainLabel(texts.historyEmptyLine(), style::font(14), QColor::fromRgba(style::kBodyInk), false);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    column->addStretch();
    layout_->addWidget(body_);
    return;
  }

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("itemHistoryList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->verticalScrollBar()->setStyleSheet(thinVerticalScrollBarStyle());
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 16, 16, 100);
  // Rows touch so that the rails join into one line; the gap between cards is the bottom margin
  // inside each row instead.
  list->setSpacing(0);

  const ShownDates dates(texts, clockFor(this));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HistoryTimelineEntry& entry = entries[i];
    const std::optional<std::int64_t> timestamp = entry.timestamp;
    // The renaming works on a copy. The stored entries keep the raw titles, so the next language
    // change can name the Bin anew.
    const std::vector<HistoryValueChange> rows = shownMoveRows(entry.changes, texts);

    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("itemHistoryEntry"));
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(12);
    // With three entries the first has a line below, the second both and the last one above; a
    // single entry has just the dot.
    auto* rail = new TimelineRail(i != 0, i + 1 != entries.size());
    rail->setObjectName(QStringLiteral("itemHistoryRail"));
    // The same flags as properties, because the rail's own fields are private and its class is
    // local to this source.
    rail->setProperty("lineAbove", i != 0);
    rail->setProperty("lineBelow", i + 1 != entries.size());
    lineLayout->addWidget(rail);

    auto* cardColumn = new QVBoxLayout;
    cardColumn->setContentsMargins(0, 0, 0, 16);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("itemHistoryCard"));
    // The selector names this one frame: style sheets reach child widgets and QLabel is a QFrame,
    // so a plain QFrame rule would box every label in the card.
    card->setStyleSheet(QStringLiteral("QFrame#itemHistoryCard { border: 1px solid %1; border-radius: 12px; "
                                       "background: %2; }")
                            .arg(style::qss(style::withOpacity(palette.glyph, 0.12)), style::qss(palette.surface)));
    auto* inCard = new QVBoxLayout(card);
    inCard->setContentsMargins(14, 14, 14, 14);
    inCard->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const QString when = timestamp ? dates.dateTime(*timestamp) : kNoValue;
    auto* date = plainLabel(when, style::font(15, 600), QColor::fromRgba(style::kTitleInk), true);
    date->setObjectName(QStringLiteral("itemHistoryDate"));
    header->addWidget(date, 1);
    auto* age = plainLabel(dates.age(timestamp), style::font(12, 500), palette.title, true);
    age->setObjectName(QStringLiteral("itemHistoryAge"));
    // plainLabel turned wrapping on; the age badge has to stay on one line.
    age->setWordWrap(false);
    age->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                           .arg(style::qss(style::withOpacity(palette.accentContainer, 0.7))));
    // An undated entry shows the dash as its date and no badge.
    age->setVisible(timestamp.has_value());
    header->addWidget(age, 0, Qt::AlignTop);
    inCard->addLayout(header);

    if (entry.device) {
      inCard->addSpacing(8);
      auto* deviceRow = new QHBoxLayout;
      deviceRow->setSpacing(6);
      deviceRow->addWidget(glyphLabel(QStringLiteral("devices"), style::withOpacity(palette.text, 0.6), 14));
      auto* device = plainLabel(qText(*entry.device), style::font(12), style::withOpacity(palette.text, 0.7), true);
      device->setObjectName(QStringLiteral("itemHistoryDevice"));
      deviceRow->addWidget(device, 1);
      inCard->addLayout(deviceRow);
    }

    // The divider is drawn when something follows it: attribute rows, or the snapshot line of a
    // dated entry without rows. With neither, the card ends after its header and device.
    if (!rows.empty() || timestamp) {
      inCard->addSpacing(12);
      auto* divider = new QFrame;
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(style::qss(palette.hairline)));
      inCard->addWidget(divider);
      inCard->addSpacing(10);
    }
    // An empty list here means the entry recorded no changes: shownMoveRows drops the id row only
    // when the title row is there to remain.
    if (rows.empty() && timestamp) {
      QFont italic = style::font(12);
      italic.setItalic(true);
      auto* snapshot = plainLabel(texts.historySnapshotSaved(), italic, palette.glyph, false);
      snapshot->setObjectName(QStringLiteral("itemHistorySnapshot"));
      inCard->addWidget(snapshot);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) inCard->addSpacing(8);
      const HistoryValueChange& change = rows[r];
      // Masking needs both: the hash to find the vault again and the reference to tell it which
      // value to mask.
      inCard->addWidget(attributeRow(this, change, vaultIdHash_.has_value() && change.ref.has_value()));
    }
    cardColumn->addWidget(card);
    lineLayout->addLayout(cardColumn, 1);
    list->addWidget(line);
  }
  // Takes up the spare height, so that a short history stays at the top.
  list->addStretch();
  scroll->setWidget(content);
  body_ = scroll;
  layout_->addWidget(body_);
}

// Looks the vault up at the time of use, as it may have been closed since the history was drawn.
// Null stands for no hash, no services or no such vault open.
Vault* ItemHistoryWidget::openVault() const {
  if (!vaultIdHash_) return nullptr;
  AppServices* services = AppServices::find(this);
  return services != nullptr ? services->controller().openVaultList().byIdHash(*vaultIdHash_) : nullptr;
}

// Takes the change by value, because a reference could dangle while the coroutine waits for the
// dialog. The result is true when the vault has masked the value, even if the widget is gone by
// then.
QCoro::Task<bool> ItemHistoryWidget::mask(QWidget* row, HistoryValueChange change) {
  QPointer<QWidget> rowGuard(row);
  QPointer<ItemHistoryWidget> self(this);
  const ItemAnswerHold hold(this);
  const AppLocalizations& texts = appTextsOrEnglish(this);
  // The dialog's texts are copied before the wait; messages shown after it fetch the texts again,
  // since the language may have changed.
  const QString cancel = texts.cancel();
  const QString message = texts.historyMaskMessage();
  const QString title = texts.historyMaskTitle();
  const QString confirm = texts.historyMask();
  const std::optional<bool> answer = co_await showRemovalConfirmationDlg(this, cancel, message, title, confirm);
  // A dismissed dialog gives no answer and counts as a no. setHistory or a language change during
  // the wait replaces the rows, and a request from a row that is gone is dropped without a
  // message. The reference is checked since it is dereferenced below.
  if (answer != true || !self || !rowGuard || !change.ref) co_return false;
  Vault* vault = self->openVault();
  if (!vault) {
    showErrorSnackBar(self, appTextsOrEnglish(self).vaultClosedMeanwhile());
    co_return false;
  }

  // The vault puts the value back when its save fails.
  bool masked = false;
  // A std::exception ends as a false return would, with masked still false and the failure message
  // shown, plus a log line.
  try {
    masked = vault->maskHistoryValue(self->itemId_, *change.ref);
  } catch (const std::exception& error) {
    log::warn("item history", std::string("masking a history value failed: ") + error.what());
  }
  // Checked again because the vault call may have led to the row or the widget being removed. The
  // outcome is still returned, as the value may already be masked.
  if (!self || !rowGuard) co_return masked;
  if (masked) {
    // The owner may rebuild the timeline from this callback, so nothing but the local result is
    // used after it.
    if (self->onMasked_) self->onMasked_();
  } else {
    showErrorSnackBar(self, appTextsOrEnglish(self).historyMaskFailed());
  }
  co_return masked;
}

}  // namespace ostrel

#include "moc_item_history_widget.cpp"
