/*
 * Shows a vault's synchronisation log as a scrolling list of cards, or a short notice when it has
 * no entries. The constructor starts load(), which reads the entries on the rights worker's thread
 * while the frame shows its progress ring, stores them in entries_ and has buildContent() turn
 * them into widgets. A failed read goes to the frame's error panel together with a callback that
 * loads again. Once the entries are held, a language change redraws them without another read.
 */
#include "app/rights/sync_history_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/rights/rights_widgets.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

QLabel* plain(const QString& text, const QFont& font, QRgb color) {
  auto* label = new QLabel(text);
  // By default a QLabel guesses whether its text is rich text. Summaries, directions and user ids
  // come from the stored entries, so the format is fixed and something like "<b>" is shown as
  // typed.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(style::qss(label, color)));
  return label;
}

// A small rounded chip: an icon and a text.
QWidget* metaChip(const QString& glyph, const QString& text, const QString& objectName) {
  auto* chip = new QWidget();
  chip->setObjectName(objectName);
  chip->setAttribute(Qt::WA_StyledBackground);
  // The selector is the chip's own object name, which keeps the tint off the labels inside it. The
  // name therefore has to be usable as a style sheet identifier.
  chip->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 6px; }")
                          .arg(objectName, style::qss(style::withOpacity(rights_ui::kAccent, 0.08))));
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(6, 3, 8, 3);
  row->setSpacing(4);
  auto* icon = new QLabel();
  icon->setPixmap(materialGlyphPixmap(glyph, QColor::fromRgba(rights_ui::kGrey), 13));
  row->addWidget(icon);
  auto* label = plain(text, style::font(11, 500), rights_ui::kInk);
  label->setObjectName(objectName + "Text");
  row->addWidget(label);
  chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return chip;
}

}  // namespace

SyncHistoryScreen::SyncHistoryScreen(const AppLocalizations& texts, std::filesystem::path vaultPath, QString vaultName,
                                     ScreenNavTrail trail, QWidget* parent)
    : RightsScreenFrame(texts,
                        {.title = texts.rightsSyncHistory(),
                         .trail = std::move(trail),
                         .titleIn = [](const AppLocalizations& t) { return t.rightsSyncHistory(); }},
                        parent),
      vaultPath_(std::move(vaultPath)),
      vaultName_(std::move(vaultName)) {
  setObjectName("syncHistoryScreen");
  // Comes last because a QCoro task starts running at once: load() copies vaultPath_ before it
  // first suspends. The returned task is dropped, and the coroutine carries on without it.
  load();
}

SyncHistoryScreen::DirectionStyle SyncHistoryScreen::directionStyle(const std::string& direction) {
  // Lower-cased first, so case does not matter. A text with none of the four fragments, an empty
  // one included, counts as sync.
  const QString lower = QString::fromStdString(direction).toLower();
  if (lower.contains("in") || lower.contains("receive")) return DirectionStyle::received;
  if (lower.contains("out") || lower.contains("send")) return DirectionStyle::sent;
  return DirectionStyle::sync;
}

QString SyncHistoryScreen::timeText(const LocalDateTime& time) {
  // Turns a text such as 2024-05-01T10:20:30 into 2024-05-01 10:20:30. No time zone is converted
  // here.
  return QString::fromStdString(time.toIsoText()).replace(u'T', u' ');
}

QCoro::Task<> SyncHistoryScreen::load() {
  QPointer<SyncHistoryScreen> self = this;
  showLoading();
  // The job takes its own copy of the path because it runs on another thread, where the screen may
  // already be gone. It is a named variable, as RightsWorker::run() asks.
  auto job = [path = vaultPath_](const RightsService& rights) { return rights.vaultStorage(path).loadAuditEntries(); };
  try {
    std::vector<SyncAuditEntry> entries = co_await AppServices::of(this).rights().run(job);
    // The screen can be destroyed while the read runs. The result is held in a local until this
    // check, so no member is touched before it.
    if (!self) co_return;
    // Has to precede buildContent(), which reads entries_ and takes no argument.
    entries_ = std::move(entries);
    showContent(buildContent());
  } catch (const Error& error) {
    // A history that does not read can be set aside; the screen then loads again.
    if (self)
      showLoadError(error, vaultPath_, [self] {
        // The callback can outlive the screen, hence the guarded pointer instead of this.
        if (self) self->load();
      });
  }
}

QWidget* SyncHistoryScreen::buildContent() {
  if (entries_.empty()) {
    auto* empty = new QWidget();
    empty->setObjectName("syncHistoryEmpty");
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(24, 0, 24, 0);
    // Moves the notice down by 12 % of the window height, so 96 px in a window 800 px high. It is
    // measured once, when the content is built, and does not follow a later resize.
    layout->addSpacing(static_cast<int>(window()->height() * 0.12));
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap("history", style::withOpacity(style::kAccent, 0.7), 64));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto* text = plain(texts().rightsNoSyncAttempts(), style::font(14), rights_ui::kGrey);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
    return empty;
  }
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(rightsHeader(new RightsIconBox("history", QColor::fromRgba(rights_ui::kOrange), 36, 20),
                                 texts().rightsSyncHistory(), vaultName_));
  for (const SyncAuditEntry& entry : entries_) {
    auto* card = new QWidget();
    card->setObjectName("syncHistoryEntry");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    const DirectionStyle direction = directionStyle(entry.direction);
    // Received and plain sync entries share the accent colour and differ by glyph alone; only sent
    // ones are green.
    const QRgb color = direction == DirectionStyle::sent ? rights_ui::kGreen : rights_ui::kAccent;
    const QString glyph = direction == DirectionStyle::received ? "call_received"
                          : direction == DirectionStyle::sent   ? "call_made"
                                                                : "sync";
    auto* box = new RightsIconBox(glyph, QColor::fromRgba(color), 40, 22);
    box->setObjectName("syncHistoryDirection");
    // Keeps the direction readable on the widget as a number, since the box itself holds just a
    // glyph and a colour.
    box->setProperty("direction", static_cast<int>(direction));
    row->addWidget(box, 0, Qt::AlignTop);
    // This local hides the inherited texts() for the rest of the loop body, so a translated text
    // needed below must be fetched before this line or through this->texts().
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    auto* summary = plain(QString::fromStdString(entry.summary), style::font(14, 600, -0.14), rights_ui::kInk);
    summary->setObjectName("syncHistorySummary");
    summary->setWordWrap(true);
    texts->addWidget(summary);
    auto* when = new QHBoxLayout();
    when->setSpacing(4);
    auto* clock = new QLabel();
    clock->setPixmap(materialGlyphPixmap("schedule", QColor::fromRgba(rights_ui::kGrey), 14));
    when->addWidget(clock);
    auto* time = plain(timeText(entry.timestamp), style::font(12), rights_ui::kGrey);
    time->setObjectName("syncHistoryTime");
    when->addWidget(time, 1);
    texts->addLayout(when);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    // Shows the stored direction word for word, not the class derived from it, so an unfamiliar
    // value stays visible beside the sync glyph.
    chips->addWidget(metaChip("swap_horiz", QString::fromStdString(entry.direction), "syncHistoryDirectionChip"));
    // The user is optional; an entry without one gets no chip rather than an empty one.
    if (entry.mappedUserId)
      chips->addWidget(metaChip("person", QString::fromStdString(*entry.mappedUserId), "syncHistoryUserChip"));
    // Takes up the remaining width so that the chips stay together at the left.
    chips->addStretch(1);
    texts->addLayout(chips);
    row->addLayout(texts, 1);
    layout->addWidget(itemSectionCardShell(this, card));
  }
  return rightsScrollingColumn(column);
}

void SyncHistoryScreen::retranslate() {
  // Drawn again from what it holds; a failed or running load runs again.
  if (content() != nullptr) {
    // The frame drops the content shown before, so the old cards need no clean-up here.
    showContent(buildContent());
  } else {
    static_cast<void>(load());
  }
}

}  // namespace ostrel

#include "moc_sync_history_screen.cpp"
