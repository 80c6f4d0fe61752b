#pragma once

// Seals and writes a large vault file while its text is serialised. Each
// finished piece of the text is checked as UTF-8, sealed where it lies and
// appended to the file's replacement on one helper thread, while a second
// makes what is appended durable; the text's last piece, its tag and the
// rename follow once the serialiser is done. Where measured (35 MB), a save
// took 25–30 ms less than serialising, sealing, writing and syncing in turn.
// For small texts the helpers cost more than they save.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/crypto/secure_bytes.h"
#include "core/crypto/vault_format_crypto.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/vault/vault_document.h"

namespace ostrel {

class VaultFileWriter final : public SaveTextListener {
 public:
  // The text starts `offset` bytes into its pages, after the envelope's head.
  // IoError as utils::writeFile when the replacement cannot be made.
  VaultFileWriter(const std::filesystem::path& path, ByteView key, std::size_t offset);
  // Not finished: the helpers stop and the old file stays as it was.
  ~VaultFileWriter();
  VaultFileWriter(const VaultFileWriter&) = delete;
  VaultFileWriter& operator=(const VaultFileWriter&) = delete;

  void written(std::uint8_t* pages, std::size_t end) override;
  void moving() override;

  // Once the whole text is in `text` (its tail room takes the tag): seals and
  // writes the rest and puts the file in place. False, with nothing replaced,
  // when the text is not UTF-8; its pages then hold partly sealed bytes. The
  // helpers' errors (IoError, crypto errors) are thrown here.
  bool finish(SaveText& text);
  // finish() in three calls, for a thread that must not wait on the disk:
  // handOver() gives the whole text and returns at once, writtenOut() tells
  // when the helpers are done with it, commit() (once they are) is the rest
  // of finish(): the errors, the check, the rename. The writer keeps the
  // text, and a helper wipes and frees it once sealed: for a large vault the
  // wipe alone would hold the caller's thread for tens of milliseconds.
  void handOver(SaveText&& text);
  bool writtenOut();
  bool commit();

 private:
  struct Piece {
    std::uint8_t* pages;
    std::size_t begin;
    std::size_t end;
    std::size_t textEnd;  // where the text ends, on the last piece
    bool last;
  };

  void handOverLast(SaveText& text);
  void releaseOwned() noexcept;
  void seal();
  void sync();
  void syncUntilDone();
  void sealPiece(const Piece& piece);
  void stop() noexcept;

  utils::FileReplacement replacement_;
  SecureBytes key_;
  std::size_t offset_;
  std::optional<VaultBlobV3Sealer> sealer_;
  utils::Utf8Check utf8_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  std::size_t handedOver_ = 0;
  bool sealing_ = false;      // a piece is being read
  bool sealedAll_ = false;    // the last piece is appended
  bool syncedAll_ = false;    // and made durable, or the helpers gave up
  std::size_t appended_ = 0;  // bytes appended, and of those made durable
  std::size_t synced_ = 0;
  bool notUtf8_ = false;
  bool stopped_ = false;
  bool releasing_ = false;  // the text handed over is not yet wiped
  std::exception_ptr error_;
  // The text handed over; the sealing helper wipes it after its last piece,
  // and the writer's end otherwise (the helpers are stopped by then).
  std::optional<SaveText> owned_;

  std::thread sealThread_;
  std::thread syncThread_;
};

}  // namespace ostrel
