/*
 * Copies text to the clipboard and empties it after a delay if the text is still there. schedule()
 * asks for the delay and gives a task with the text's digest to the scheduler or a Qt timer; the
 * task later compares that digest with one of the current clipboard text. The tasks are
 * independent, so when the same text is copied twice, the earlier task already clears it.
 */
#include "app/utils/clipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "core/crypto/secure_bytes.h"

namespace ostrel {
namespace {

// The UTF-8 copy is overwritten after hashing; the caller's text is left alone.
QByteArray digestOf(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
  utf8.fill('\0');
  return digest;
}

}  // namespace

void copyToClipboard(ClipboardAutoClear& autoClear, const QString& text, ClipboardContent content) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  auto* data = new QMimeData();
  data->setText(text);
  if (content == ClipboardContent::secret) data->setData(kPasswordManagerHintMime, QByteArrayLiteral("secret"));
  // The clipboard takes ownership of the data, so it is neither deleted nor used after this.
  clipboard->setMimeData(data, QClipboard::Clipboard);
  scheduleClipboardAutoClearIfNeeded(autoClear, text);
}

void scheduleClipboardAutoClearIfNeeded(ClipboardAutoClear& autoClear, const QString& text) {
  autoClear.schedule(text);
}

ClipboardAutoClear::ClipboardAutoClear(DelaySeconds delaySeconds, Scheduler scheduler)
    : scheduler_(std::move(scheduler)), delay_(std::move(delaySeconds)) {}

void ClipboardAutoClear::schedule(const QString& text) {
  if (text.isEmpty()) return;
  // Without a delay source nothing is scheduled. Zero is a valid delay and still schedules a
  // clearing.
  const int seconds = delay_ ? delay_() : -1;
  if (seconds < 0) return;
  ++pending_;
  auto task = [this, alive = std::weak_ptr<bool>(alive_), digest = digestOf(text)] {
    if (alive.expired()) return;
    // Counts the task as done even when the clipboard turns out to hold something else.
    --pending_;
    clearIfStillHolding(digest);
  };
  const std::chrono::milliseconds delay = std::chrono::seconds(seconds);
  if (scheduler_) {
    scheduler_(delay, std::move(task));
  } else {
    QTimer::singleShot(delay, QGuiApplication::instance(), std::move(task));
  }
}

void ClipboardAutoClear::clearIfStillHolding(const QByteArray& digest) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  const QString current = clipboard->text(QClipboard::Clipboard);
  // Also the case for content without text, such as an image, which is left in place.
  if (current.isEmpty()) return;
  const QByteArray now = digestOf(current);
  const ByteView a(reinterpret_cast<const std::uint8_t*>(now.constData()), static_cast<std::size_t>(now.size()));
  const ByteView b(reinterpret_cast<const std::uint8_t*>(digest.constData()), static_cast<std::size_t>(digest.size()));
  if (!constantTimeEquals(a, b)) return;
  clipboard->setText(QString(), QClipboard::Clipboard);
}

}  // namespace ostrel
