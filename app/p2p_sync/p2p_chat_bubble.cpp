/*
 * Turns one ChatMessage into a finished row of widgets and writes out the times of the session
 * screen. buildP2PMessageBubble picks the inks by side, fills the bubble with either the text or a
 * file block, and adds the time and the avatar. For a file it calls buildP2PFileTransferStatus,
 * which takes glyph and colour from statusLook and the words from p2pFileTransferStatusText. No
 * state is kept between calls and no row is updated in place, so a changed message needs a new
 * row. The widgets start without a parent and get one from the layouts; the returned row belongs
 * to the caller.
 */
#include "app/p2p_sync/p2p_chat_bubble.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTime>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/glyphs/material_glyph.h"
#include "app/ui/widgets/ostrel_styles.h"

namespace ostrel {
namespace {

constexpr QRgb kInProgressOrange = style::kWarning;
constexpr QRgb kGreen = style::kSuccess;
constexpr QRgb kRed = style::kDanger;
constexpr QRgb kMuted = style::kHintInk;
constexpr QRgb kDialogTitle = style::kTitleInk;
// The size, time and status on one's own accent bubble: white at 70 % read
// 2.2:1 there; at 90 % it holds the kit's 2.5:1 for white on the accent.
constexpr QRgb kOnAccentSecondary = style::alpha(style::kWhite70, 0xE6);

// The glyph is a borrowed pointer to a glyph name, so it has to point at a literal or other
// storage that outlives the look.
struct StatusLook {
  const char* glyph;
  QRgb color;
};

// The switch has no default, so a compiler that warns about unhandled enum values points out a
// status added later. A message without a status and a value outside the enum both end at the
// muted help glyph.
StatusLook statusLook(const std::optional<FileTransferStatus>& status) {
  if (!status) return {"help", kMuted};
  switch (*status) {
    case FileTransferStatus::pending:
      return {"pending", kInProgressOrange};
    case FileTransferStatus::accepted:
      return {"cloud_upload", style::kAccent};
    case FileTransferStatus::completed:
      return {"check_circle", kGreen};
    case FileTransferStatus::rejected:
      return {"cancel", kRed};
    case FileTransferStatus::failed:
      return {"error", kRed};
  }
  return {"help", kMuted};
}

// A chat line that asks for its one-line width: a plain wrapping label guesses
// a narrow one, which wrapped 21 characters in a 150 px bubble. Narrower room
// (the width beside the avatar) wraps it.
class BubbleText : public QLabel {
 public:
  using QLabel::QLabel;
  // The bubble's Maximum size policy takes this hint as its upper limit, so the hint decides how
  // wide a short line's bubble becomes.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    // Without a wrap flag only line breaks inside the text split it, so this is the width of its
    // longest line. Margins and one spare pixel come on top: a line measured at 140 px with no
    // margins asks for 141.
    const int natural = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, text()).width() +
                        m.left() + m.right() + 1;
    // The height has to be asked for the same width that is returned, or the two halves of the
    // hint would not fit together.
    return {natural, heightForWidth(natural)};
  }
};

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);  // peers' words are never markup
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(style::qss(color)));
  return label;
}

// The 16 px radius is half the fixed 32 px side, which makes the label a circle; the two numbers
// change together. The peer's circle is the same accent at 80 %.
QWidget* avatar(bool mine) {
  auto* circle = new QLabel();
  circle->setFixedSize(32, 32);
  circle->setAlignment(Qt::AlignCenter);
  circle->setPixmap(materialGlyphPixmap("person", Qt::white, 18));
  const QColor fill = mine ? QColor::fromRgba(style::kAccent) : style::withOpacity(style::kAccent, 0.8);
  circle->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;").arg(style::qss(fill)));
  return circle;
}

}  // namespace

// Only pending and completed read differently by side: a completed file is "Sent" on an own entry
// and "Received" on the peer's.
QString p2pFileTransferStatusText(const ChatMessage& message) {
  if (!message.status) return QStringLiteral("Unknown");
  switch (*message.status) {
    case FileTransferStatus::pending:
      return message.isSentByMe ? QStringLiteral("Waiting for acceptance...") : QStringLiteral("Pending");
    case FileTransferStatus::accepted:
      return QStringLiteral("Transferring...");
    case FileTransferStatus::completed:
      return message.isSentByMe ? QStringLiteral("Sent") : QStringLiteral("Received");
    case FileTransferStatus::rejected:
      return QStringLiteral("Rejected");
    case FileTransferStatus::failed:
      return QStringLiteral("Failed");
  }
  return QStringLiteral("Unknown");
}

QWidget* buildP2PFileTransferStatus(const ChatMessage& message, const QWidget* context) {
  const StatusLook look = statusLook(message.status);
  // On one's own accent bubble a status colour does not read (green on the
  // accent is 1.6:1): white, as the bubble's other texts. On the other
  // device's, the page's own status inks (light ones on a dark page).
  const QColor ownInk = QColor::fromRgba(kOnAccentSecondary);
  // Own entries take only the glyph from the look, so an own failed file is told by its glyph and
  // word, not by red. The context is read just for the peer's entries.
  const QColor icon = message.isSentByMe ? ownInk : style::themedInk(context, QColor::fromRgba(look.color));
  const QColor text = icon;
  auto* row = new QWidget();
  row->setObjectName("p2pFileStatus");
  // The bubble's colour shows through: no band behind "✓ Sent".
  row->setStyleSheet(QStringLiteral("#p2pFileStatus { background: transparent; }"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* glyph = new QLabel();
  glyph->setPixmap(materialGlyphPixmap(QString::fromLatin1(look.glyph), icon, 14));
  glyph->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  layout->addWidget(glyph);
  auto* label = textLabel(p2pFileTransferStatusText(message), style::font(11, 500), text);
  label->setObjectName("p2pFileStatusText");
  layout->addWidget(label);
  // The stretch takes the spare width, so glyph and words stay together at the left.
  layout->addStretch(1);
  return row;
}

// The context serves for theme lookups and does not become the parent of the row.
QWidget* buildP2PMessageBubble(const ChatMessage& message, const AppLocalizations& texts, const QWidget* context) {
  const bool mine = message.isSentByMe;
  // The other device's bubble is nearly the card's colour: the card's inks,
  // light ones on a dark desktop.
  const QColor main = mine ? QColor(Qt::white) : style::themedInk(context, QColor::fromRgba(kDialogTitle));
  const QColor secondary =
      mine ? QColor::fromRgba(kOnAccentSecondary) : style::themedInk(context, QColor::fromRgba(kMuted));

  auto* bubble = new QFrame();
  bubble->setObjectName("p2pBubble");
  // Maximum lets the bubble shrink but not grow past its size hint, so a short text gets a short
  // bubble and the row's stretch takes the rest.
  bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  // The small corner is the one next to the avatar. It must follow the general radius in the
  // sheet, since the later rule overrides the earlier.
  const QString corners = mine ? QStringLiteral("border-radius: 18px; border-bottom-right-radius: 4px;")
                               : QStringLiteral("border-radius: 18px; border-bottom-left-radius: 4px;");
  // The id selector keeps fill and border on the frame itself; a bare rule would also reach the
  // labels inside it.
  bubble->setStyleSheet(
      mine ? QStringLiteral("#p2pBubble { background: %1; border: none; %2 }").arg(style::qss(style::kAccent), corners)
           : QStringLiteral("#p2pBubble { background: %1; border: 1px solid %2; %3 }")
                 .arg(style::qss(style::withOpacity(style::kAccent, 0.04)),
                      style::qss(style::Palette::of(context).hairline), corners));
  auto* column = new QVBoxLayout(bubble);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(0);
  if (!message.isFile) {
    // A missing text gives an empty line, not an error. This label is not made by textLabel, so it
    // sets the plain text format itself.
    auto* line = new BubbleText(QString::fromStdString(message.text.value_or("")));
    line->setTextFormat(Qt::PlainText);
    line->setFont(style::font(15, 400, -0.14));
    line->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(style::qss(main)));
    line->setObjectName("p2pBubbleText");
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(line);
  } else {
    auto* fileRow = new QHBoxLayout();
    fileRow->setSpacing(8);
    auto* icon = new QLabel();
    icon->setPixmap(materialGlyphPixmap(
        "insert_drive_file", mine ? QColor::fromRgba(kOnAccentSecondary) : style::withOpacity(main, 0.7), 20));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    fileRow->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    const QString fileName = message.fileName ? QString::fromStdString(*message.fileName) : texts.p2pUnknownFile();
    auto* name = textLabel(fileName, style::font(15, 500), main);
    name->setObjectName("p2pBubbleFileName");
    name->setMaximumWidth(260);
    // The name is cut, not wrapped. The limit is the same 260 px as the maximum width above, and
    // it is measured with the label's own metrics, so the font has to be set before this.
    name->setText(name->fontMetrics().elidedText(fileName, Qt::ElideRight, 260));
    names->addWidget(name);
    // The size is optional; without it the line is left out and the status moves up.
    if (message.fileSize)
      names->addWidget(
          textLabel(QString::fromStdString(formatP2PFileSize(*message.fileSize)), style::font(12), secondary));
    fileRow->addLayout(names);
    column->addLayout(fileRow);
    column->addSpacing(4);
    column->addWidget(buildP2PFileTransferStatus(message, context));
  }
  column->addSpacing(4);
  auto* time = textLabel(formatP2PTime(message.timestamp), style::font(11), secondary);
  time->setObjectName("p2pBubbleTime");
  column->addWidget(time);

  auto* row = new QWidget();
  row->setObjectName(mine ? "p2pBubbleRowMine" : "p2pBubbleRowPeer");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(0);
  // The stretch comes first for own entries and last for the peer's, which pushes each to its
  // side. Bottom alignment keeps the avatar level with the foot of a tall bubble.
  if (mine) {
    layout->addStretch(1);
    layout->addWidget(bubble, 0, Qt::AlignBottom);
    layout->addSpacing(8);
    layout->addWidget(avatar(true), 0, Qt::AlignBottom);
  } else {
    layout->addWidget(avatar(false), 0, Qt::AlignBottom);
    layout->addSpacing(8);
    layout->addWidget(bubble, 0, Qt::AlignBottom);
    layout->addStretch(1);
  }
  return row;
}

// Each number is padded with zeros to two digits: hour 7 and minute 30 give "07:30".
QString formatP2PTime(const LocalDateTime& time) {
  return QStringLiteral("%1:%2").arg(time.hour, 2, 10, QLatin1Char('0')).arg(time.minute, 2, 10, QLatin1Char('0'));
}

QString formatP2PLastSyncTime(const LocalDateTime& time, const QString& fallbackLocale) {
  QLocale locale = QLocale::system();
  // A system locale Qt does not know reads as "C": the screen's language then.
  if (locale.language() == QLocale::C && !fallbackLocale.isEmpty()) locale = QLocale(fallbackLocale);
  const QDate date(time.year, time.month, time.day);
  const QTime clock(time.hour, time.minute);
  // The locale's own hour-and-minute form when it counts 24 hours.
  QString hm = locale.timeFormat(QLocale::ShortFormat);
  // An "a" in either case marks an AM/PM form such as "h:mm AP", and a format without "H" does not
  // count 24 hours; both are replaced. For 9:05 that gives "09:05", while a locale's own "H:mm" is
  // kept and gives "9:05".
  if (hm.contains(QLatin1Char('a'), Qt::CaseInsensitive) || !hm.contains(QLatin1Char('H')))
    hm = QStringLiteral("HH:mm");
  // The order day, month, year is fixed; the locale is still used to write the date.
  return QStringLiteral("last sync ") + locale.toString(date, QStringLiteral("dd/MM/yyyy")) + u' ' +
         locale.toString(clock, hm);
}

}  // namespace ostrel
