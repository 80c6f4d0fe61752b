/*
 * Runs a save as two stages beside the caller: queued byte ranges of the pages are checked, sealed
 * in place and appended in order by one thread, and a second thread flushes what was appended. All
 * sides meet under one mutex and one condition variable. The piece marked last ends the sealing
 * loop, which in turn lets the flushing loop end, and commit() joins both before it renames. After
 * an error or a failed text check, pieces are still taken off the queue but no longer sealed.
 */
#include "core/vault/vault_file_writer.h"

#include <algorithm>

#include "core/crypto/encryption.h"

namespace ostrel {

VaultFileWriter::VaultFileWriter(const std::filesystem::path& path, ByteView key, std::size_t offset)
    : replacement_(path), key_(key), offset_(offset) {
  sealThread_ = std::thread([this] { seal(); });
  // A constructor that throws gets no destructor call, and destroying a joinable std::thread ends
  // the process, so the first helper is joined here before the error goes on.
  try {
    syncThread_ = std::thread([this] { sync(); });
  } catch (...) {
    stop();
    throw;
  }
}

VaultFileWriter::~VaultFileWriter() { stop(); }

void VaultFileWriter::stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (sealThread_.joinable()) sealThread_.join();
  if (syncThread_.joinable()) syncThread_.join();
}

void VaultFileWriter::written(std::uint8_t* pages, std::size_t end) {
  {
    const std::lock_guard lock(mutex_);
    // end is a position in the pages, not a length: after 100, a call with 250 queues 100 to 250,
    // and a second 250 queues nothing.
    if (end <= handedOver_ || error_ || notUtf8_) return;
    pieces_.push_back({pages, handedOver_, end, 0, false});
    handedOver_ = end;
  }
  changed_.notify_all();
}

void VaultFileWriter::moving() {
  std::unique_lock lock(mutex_);
  // Pieces hold raw pointers into the pages, so these may move only when none is queued or being
  // sealed.
  changed_.wait(lock, [&] { return pieces_.empty() && !sealing_; });
}

bool VaultFileWriter::finish(SaveText& text) {
  handOverLast(text);
  return commit();
}

void VaultFileWriter::handOver(SaveText&& text) {
  owned_.emplace(std::move(text));
  {
    const std::lock_guard lock(mutex_);
    // Must be set before the last piece is queued: releaseOwned() runs right after that piece and
    // leaves the text alone while this is false.
    releasing_ = true;
  }
  handOverLast(*owned_);
}

void VaultFileWriter::handOverLast(SaveText& text) {
  const std::size_t textEnd = text.offset + text.size;
  {
    const std::lock_guard lock(mutex_);
    pieces_.push_back({text.pages.data(), handedOver_, textEnd + kAesGcmTagSize, textEnd, true});
    handedOver_ = textEnd + kAesGcmTagSize;
  }
  changed_.notify_all();
}

bool VaultFileWriter::writtenOut() {
  const std::lock_guard lock(mutex_);
  return syncedAll_ && !releasing_;
}

bool VaultFileWriter::commit() {
  sealThread_.join();
  syncThread_.join();
  if (error_) std::rethrow_exception(error_);
  if (notUtf8_) return false;
  replacement_.commit();
  return true;
}

void VaultFileWriter::seal() {
  for (;;) {
    Piece piece{};
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pieces_.empty() || stopped_; });
      if (stopped_) return;
      piece = pieces_.front();
      pieces_.pop_front();
      // Set under the same lock as the pop, or moving() could see an empty queue while a piece is
      // still being sealed.
      sealing_ = !error_ && !notUtf8_;
    }
    if (sealing_) {
      try {
        sealPiece(piece);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
      }
    }
    {
      const std::lock_guard lock(mutex_);
      sealing_ = false;
      if (!error_ && !notUtf8_) appended_ = piece.end;
      sealedAll_ = piece.last;
    }
    changed_.notify_all();
    if (piece.last) {
      releaseOwned();
      return;
    }
  }
}

void VaultFileWriter::releaseOwned() noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (!releasing_) return;
  }
  owned_.reset();
  {
    const std::lock_guard lock(mutex_);
    releasing_ = false;
  }
  changed_.notify_all();
}

void VaultFileWriter::sealPiece(const Piece& piece) {
  std::uint8_t* const pages = piece.pages;
  if (!sealer_) sealer_.emplace(std::span(pages, offset_), key_.view());
  // The head is written but not sealed: with offset_ 40, a first piece of 0 to 1000 is sealed from
  // 40 and appended from 0.
  const std::size_t from = std::max(piece.begin, offset_);
  const std::size_t to = piece.last ? piece.textEnd : piece.end;
  const std::span<std::uint8_t> text(pages + from, to > from ? to - from : 0);
  if (!utf8_.add(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())) ||
      (piece.last && !utf8_.valid())) {
    const std::lock_guard lock(mutex_);
    notUtf8_ = true;
    return;
  }
  sealer_->seal(text);
  if (piece.last) sealer_->finish(std::span(pages + piece.textEnd, kAesGcmTagSize));
  replacement_.append(ByteView(pages + piece.begin, piece.end - piece.begin));
}

void VaultFileWriter::sync() {
  syncUntilDone();
  {
    const std::lock_guard lock(mutex_);
    syncedAll_ = true;
  }
  changed_.notify_all();
}

void VaultFileWriter::syncUntilDone() {
  for (;;) {
    std::size_t target = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return appended_ > synced_ || sealedAll_ || stopped_ || error_; });
      if (stopped_ || error_ || notUtf8_) return;
      if (appended_ == synced_ && sealedAll_) return;
      // Taken before the flush, since more may be appended during it: with 4 MB here and 6 MB
      // afterwards, synced_ becomes 4 MB and another round follows.
      target = appended_;
    }
    try {
      replacement_.syncData();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      synced_ = target;
    }
  }
}

}  // namespace ostrel
