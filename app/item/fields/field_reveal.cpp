/*
 * Tracks whether a field's value is revealed and masks it again when the countdown ends. A hidden
 * value is governed by obscured_, a password-protected one by the presence of plaintext_, and both
 * share one countdown. Revealing plaintext also registers a hold with the controller under the ids
 * in inputs_, so that hold has to be released before the ids are replaced. The timer only prompts
 * tick, which takes the elapsed time from the clock.
 */
#include "app/item/fields/field_reveal.h"

#include <algorithm>
#include <cmath>

#include "app/utils/secret_text.h"
#include "core/controllers/controller.h"
#include "core/utils/clock.h"

namespace ostrel {

namespace {
// About one display frame; the bar and its tooltip follow each tick.
constexpr int kTickMs = 50;
}  // namespace

FieldRevealState::FieldRevealState(Controller& controller, const Clock& clock, Inputs inputs, QObject* parent)
    : QObject(parent), controller_(controller), clock_(clock), inputs_(std::move(inputs)), obscured_(inputs_.hidden) {
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

FieldRevealState::~FieldRevealState() {
  ticker_.stop();
  if (plaintext_) clearSessionPlain();
  dropPlaintext();
}

void FieldRevealState::setInputs(Inputs inputs) {
  const bool valueOrProtectionChanged =
      inputs.value != inputs_.value || inputs.passwordProtected != inputs_.passwordProtected;
  const bool hiddenChanged = inputs.hidden != inputs_.hidden;
  const bool addressChanged =
      inputs.vaultIdHash != inputs_.vaultIdHash || inputs.itemId != inputs_.itemId || inputs.fieldId != inputs_.fieldId;
  if (valueOrProtectionChanged || addressChanged) {
    // The entry is removed under the address it was written with.
    clearSessionPlain();
    if (plaintext_) {
      dropPlaintext();
      stopCountdown();
    }
  }
  inputs_ = std::move(inputs);
  // A changed hidden flag overrides what the user last revealed or concealed by hand; an unchanged
  // one leaves obscured_ and its countdown as they are.
  if (hiddenChanged) {
    obscured_ = inputs_.hidden;
    if (inputs_.hidden) stopCountdown();
  }
  if (valueOrProtectionChanged || hiddenChanged || addressChanged) emit changed();
}

bool FieldRevealState::isValueRevealed() const {
  // Protection is checked first: a field both protected and hidden counts as revealed only while
  // plaintext_ is held, whatever obscured_ says. A field with neither flag gives false, as there
  // is nothing to mask again.
  if (inputs_.passwordProtected) return plaintext_.has_value();
  if (inputs_.hidden) return !obscured_;
  return false;
}

void FieldRevealState::revealHiddenValue() {
  obscured_ = false;
  startCountdown();
  emit changed();
}

void FieldRevealState::concealHiddenValue() {
  obscured_ = true;
  stopCountdown();
  emit changed();
}

void FieldRevealState::revealPlaintext(const QString& plaintext) {
  dropPlaintext();
  plaintext_ = plaintext;
  setSessionPlain(plaintext);
  startCountdown();
  emit changed();
}

void FieldRevealState::hideRevealedPlaintext() {
  dropPlaintext();
  clearSessionPlain();
  stopCountdown();
  emit changed();
}

double FieldRevealState::progress() const { return progress_; }

int FieldRevealState::secondsLeft() const {
  // Rounded up to whole seconds: progress 0.5 leaves 15000 ms and gives 15, and 30 ms left still
  // gives 1, so 0 appears only at the end.
  const auto leftMs = static_cast<std::int64_t>(kAutoHideMs - kAutoHideMs * std::clamp(progress_, 0.0, 1.0));
  if (leftMs <= 0) return 0;
  return static_cast<int>((leftMs + 999) / 1000);
}

void FieldRevealState::tick() {
  if (!running_) return;
  // Measured from the start rather than counted in ticks, so late or lost timer events do not
  // lengthen the reveal. 7500 ms elapsed gives progress 0.25.
  const std::int64_t elapsed = clock_.monotonicMs() - startedAt_;
  progress_ = std::clamp(static_cast<double>(elapsed) / static_cast<double>(kAutoHideMs), 0.0, 1.0);
  if (progress_ >= 1.0) {
    autoHide();
    return;
  }
  emit ticked();
}

void FieldRevealState::startCountdown() {
  // A second reveal during a running countdown starts the full time again.
  stopCountdown();
  running_ = true;
  startedAt_ = clock_.monotonicMs();
  progress_ = 0;
  ticker_.start();
}

void FieldRevealState::stopCountdown() {
  if (!running_ && progress_ == 0) return;
  running_ = false;
  ticker_.stop();
  progress_ = 0;
}

void FieldRevealState::autoHide() {
  running_ = false;
  ticker_.stop();
  // The plaintext goes together with its session hold, while a hidden value only needs its mask
  // back. Progress is cleared before changed is emitted, so listeners see the finished state.
  if (isValueRevealed()) {
    if (inputs_.passwordProtected) {
      dropPlaintext();
      clearSessionPlain();
    } else if (inputs_.hidden) {
      obscured_ = true;
    }
  }
  progress_ = 0;
  emit changed();
}

void FieldRevealState::setSessionPlain(const QString& plaintext) {
  if (!inputs_.passwordProtected) return;
  const SecureBytes utf8 = utf8Secret(plaintext);
  // The view points into utf8, which lives until this method returns. Passing this names the
  // holder, and clearSessionPlain passes the same pointer to release it.
  controller_.holdRevealedPasswordFieldPlain(inputs_.vaultIdHash, inputs_.itemId, inputs_.fieldId,
                                             std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()),
                                             this);
}

// Lets go of this row's hold only: the same field may be shown revealed in
// another view, whose copies still need the value.
void FieldRevealState::clearSessionPlain() {
  controller_.releaseRevealedPasswordFieldPlain(inputs_.vaultIdHash, inputs_.itemId, inputs_.fieldId, this);
}

void FieldRevealState::dropPlaintext() {
  // Wiped before the reset, which by itself would free the text without overwriting it.
  if (plaintext_) wipeText(*plaintext_);
  plaintext_.reset();
}

}  // namespace ostrel

#include "moc_field_reveal.cpp"
