/*
 * Checks how a masked field value is shown for a limited time and then hidden again. A hidden
 * field has its value at hand and just masks it; a password-protected one is given its plaintext
 * by revealPlaintext, which also puts it in the controller's cache under vault, item and field id.
 * FieldRevealState counts down on the test clock, and the tests look at both the state and the
 * cache. Two states may share one cached entry, which has to last until both have let go.
 */
#include "app/item/fields/field_reveal.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <functional>
#include <memory>

#include "app/item/fields/fields_block.h"
#include "core/controllers/controller.h"
#include "tests/support/test_services.h"

namespace ostrel {
namespace {

namespace json = boost::json;

// Three different ids, so that mixing up the parts of the address would miss the entry.
constexpr std::int64_t kRevealVault = 11;
constexpr std::int64_t kRevealItem = 22;
constexpr std::int64_t kRevealField = 33;

class FieldRevealTest : public ::testing::Test {
 protected:
  // The two flags after the value are hidden and protected, in that order; both helpers give the
  // same address.
  FieldRevealState::Inputs protectedInputs(const QString& sealed = QStringLiteral("sealed-1")) const {
    return {sealed, false, true, kRevealVault, kRevealItem, kRevealField};
  }
  FieldRevealState::Inputs hiddenInputs(const QString& value = QStringLiteral("s3cret")) const {
    return {value, true, false, kRevealVault, kRevealItem, kRevealField};
  }
  bool cached() const {
    return services->controller().getRevealedPasswordFieldPlain(kRevealVault, kRevealItem, kRevealField).has_value();
  }
  // The countdown is looked at in tick(), so the clock is moved first and tick() is then called by
  // hand; no test has to wait in real time.
  void elapse(std::int64_t ms, FieldRevealState& state) {
    services.clock.advance(ms);
    state.tick();
  }

  testing::TestServices services;
};

TEST_F(FieldRevealTest, HiddenValueIsMaskedAgainAfterThirtySeconds) {
  FieldRevealState state(services->controller(), services.clock, hiddenInputs());
  EXPECT_TRUE(state.obscured());
  EXPECT_FALSE(state.isValueRevealed());

  state.revealHiddenValue();
  EXPECT_TRUE(state.isValueRevealed());
  EXPECT_EQ(state.secondsLeft(), 30);

  // 999 ms remain and are shown as 1, so seconds are rounded up.
  elapse(29'001, state);
  EXPECT_TRUE(state.isValueRevealed());
  EXPECT_EQ(state.secondsLeft(), 1);

  // 29,001 + 999 makes 30,000 ms exactly: the value is masked at the limit, not after it.
  elapse(999, state);
  EXPECT_FALSE(state.isValueRevealed());
  EXPECT_TRUE(state.obscured());
  EXPECT_FALSE(state.countdownRunning());
  // A hidden field never touches the cache of protected values.
  EXPECT_EQ(services->controller().revealedCount(), 0u);
}

TEST_F(FieldRevealTest, RevealAgainRestartsTheCountdown) {
  FieldRevealState state(services->controller(), services.clock, hiddenInputs());
  state.revealHiddenValue();
  elapse(20'000, state);
  state.concealHiddenValue();
  EXPECT_FALSE(state.countdownRunning());
  state.revealHiddenValue();
  // This is 40 s after the first reveal but 20 s after the second, so 30 - 20 leaves 10.
  elapse(20'000, state);
  EXPECT_TRUE(state.isValueRevealed());
  EXPECT_EQ(state.secondsLeft(), 10);
}

TEST_F(FieldRevealTest, ProtectedPlaintextLivesInTheCacheOnlyWhileShown) {
  FieldRevealState state(services->controller(), services.clock, protectedInputs());
  EXPECT_FALSE(state.isValueRevealed());
  state.revealPlaintext(QStringLiteral("pa55"));
  EXPECT_TRUE(state.isValueRevealed());
  const auto plain = services->controller().getRevealedPasswordFieldPlain(kRevealVault, kRevealItem, kRevealField);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), "pa55");

  elapse(30'000, state);
  EXPECT_FALSE(state.isValueRevealed());
  EXPECT_FALSE(cached());
}

TEST_F(FieldRevealTest, ProtectedValueIsSealedAgainWhenHiddenChangedOrClosed) {
  {
    FieldRevealState state(services->controller(), services.clock, protectedInputs());
    state.revealPlaintext(QStringLiteral("pa55"));
    state.hideRevealedPlaintext();
    EXPECT_FALSE(state.isValueRevealed());
    EXPECT_FALSE(cached());
    EXPECT_FALSE(state.countdownRunning());
  }
  {
    FieldRevealState state(services->controller(), services.clock, protectedInputs());
    state.revealPlaintext(QStringLiteral("pa55"));
    // The stored value changed under the row (a save elsewhere).
    state.setInputs(protectedInputs(QStringLiteral("sealed-2")));
    // The plaintext belongs to the old sealed value, so a new one ends the reveal.
    EXPECT_FALSE(state.isValueRevealed());
    EXPECT_FALSE(cached());
    EXPECT_FALSE(state.countdownRunning());
  }
  {
    auto state = std::make_unique<FieldRevealState>(services->controller(), services.clock, protectedInputs());
    state->revealPlaintext(QStringLiteral("pa55"));
    EXPECT_TRUE(cached());
    state.reset();  // the row closes
    EXPECT_FALSE(cached());
  }
  // A new row starts sealed even when an entry is still cached.
  services->controller().setRevealedPasswordFieldPlain(kRevealVault, kRevealItem, kRevealField,
                                                       std::string_view("left"));
  // Whether a row is revealed is its own state and isn't read from the cache.
  FieldRevealState fresh(services->controller(), services.clock, protectedInputs());
  EXPECT_FALSE(fresh.isValueRevealed());
}

// The same field shown revealed in two views (the item pane and the item
// screen): one letting go must not take the value from the other's copies.
TEST_F(FieldRevealTest, ValueStaysCachedWhileAnotherViewStillShowsIt) {
  json::object block{
      {"id", 1},
      {"label", "Login"},
      {"fields", json::array{json::object{
                     {"id", kRevealField}, {"label", "Pin"}, {"value", "sealed-1"}, {"passwordProtected", true}}}}};
  // The record holds the sealed text; the copy takes the plaintext from the cache and falls back
  // to the placeholder when there is no entry.
  const auto copiedBlock = [&] {
    return buildBlockClipboardContent(FieldsBlockWrapper(block), services->controller(), kRevealVault, kRevealItem,
                                      QStringLiteral("[password protected]"))
        .plainText.toStdString();
  };
  struct LetGo {
    const char* name;
    std::function<void(std::unique_ptr<FieldRevealState>&)> apply;
  };
  // Five ways for a view to stop showing the value. The clock is shared, but elapse() ticks just
  // the pane, so the screen stays revealed in the auto-hide case though its 30 s are over as well.
  const LetGo ways[] = {
      {"hide", [](auto& view) { view->hideRevealedPlaintext(); }},
      {"auto-hide", [this](auto& view) { elapse(30'000, *view); }},
      {"value change", [this](auto& view) { view->setInputs(protectedInputs(QStringLiteral("sealed-2"))); }},
      {"address change",
       [](auto& view) {
         // Same value under another vault id: the hold to release is the one at the old address.
         auto moved = view->inputs();
         moved.vaultIdHash = kRevealVault + 1;
         view->setInputs(moved);
       }},
      {"tear-down", [](auto& view) { view.reset(); }},
  };
  for (const LetGo& way : ways) {
    SCOPED_TRACE(way.name);
    auto pane = std::make_unique<FieldRevealState>(services->controller(), services.clock, protectedInputs());
    FieldRevealState screen(services->controller(), services.clock, protectedInputs());
    pane->revealPlaintext(QStringLiteral("pa55"));
    screen.revealPlaintext(QStringLiteral("pa55"));

    way.apply(pane);
    // After tear-down pane is null, so from here on the screen alone is used.
    ASSERT_TRUE(screen.isValueRevealed());
    EXPECT_EQ(copiedBlock(), "Login\nPin: pa55\n");

    // The last view lets go, and now the entry must go too; the next round relies on starting with
    // an empty cache.
    screen.hideRevealedPlaintext();
    EXPECT_FALSE(cached());
    EXPECT_EQ(copiedBlock(), "Login\nPin: [password protected]\n");
    EXPECT_EQ(services->controller().revealedCount(), 0u);
  }
}

TEST_F(FieldRevealTest, EmptyPlaintextRevealsWithoutCacheEntry) {
  FieldRevealState state(services->controller(), services.clock, protectedInputs());
  state.revealPlaintext(QString());
  // Revealed although no entry exists, so a missing entry can't be taken to mean that the value is
  // masked.
  EXPECT_TRUE(state.isValueRevealed());
  EXPECT_FALSE(cached());
}

TEST_F(FieldRevealTest, HiddenFlagChangeMasksTheValue) {
  FieldRevealState state(services->controller(), services.clock,
                         {QStringLiteral("v"), false, false, kRevealVault, kRevealItem, kRevealField});
  EXPECT_FALSE(state.obscured());
  state.setInputs(hiddenInputs(QStringLiteral("v")));
  EXPECT_TRUE(state.obscured());
  state.revealHiddenValue();
  // Without the flag there is nothing to mask, and the earlier reveal ends with it.
  state.setInputs({QStringLiteral("v"), false, false, kRevealVault, kRevealItem, kRevealField});
  EXPECT_FALSE(state.obscured());
  EXPECT_FALSE(state.isValueRevealed());
}

}  // namespace
}  // namespace ostrel
