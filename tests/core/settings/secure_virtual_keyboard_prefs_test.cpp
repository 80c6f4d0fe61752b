/*
 * Checks how the keyboard layout mode is kept as text in the preferences. Reading never fails
 * here: unknown text, a missing entry and an unbound store all give the fixed layout. Writing
 * ignores failures too, so a refused change leaves the earlier mode stored.
 */
#include "core/settings/secure_virtual_keyboard_prefs.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_preference_store.h"

namespace ostrel {
namespace {

using Mode = SecureVirtualKeyboardLayoutMode;

TEST(SecureKeyboardPrefsTest, ReadsStoredModesAndTheOlderSpelling) {
  struct Case {
    const char* stored;
    Mode expected;
  };
  // "randomPress" is the older spelling of randomPerPress and is still read. Matching is exact and
  // case-sensitive, so "RandomSession" falls back to fixed.
  const Case cases[] = {{"fixed", Mode::fixed},
                        {"randomSession", Mode::randomSession},
                        {"randomPerPress", Mode::randomPerPress},
                        {"randomPress", Mode::randomPerPress},
                        {"RandomSession", Mode::fixed},
                        {"", Mode::fixed},
                        {"shuffle", Mode::fixed}};
  for (const auto& c : cases) {
    auto fake = std::make_shared<platform::FakePreferenceStore>();
    fake->seed("secure_kb_layout_mode", c.stored);
    EXPECT_EQ(SecureVirtualKeyboardPrefs::read(Preferences(fake)), c.expected) << c.stored;
  }
}

TEST(SecureKeyboardPrefsTest, MissingOrUnreadableStoreGivesFixed) {
  EXPECT_EQ(SecureVirtualKeyboardPrefs::read(Preferences(std::make_shared<platform::FakePreferenceStore>())),
            Mode::fixed);
  EXPECT_EQ(SecureVirtualKeyboardPrefs::read(Preferences()), Mode::fixed);
}

TEST(SecureKeyboardPrefsTest, WritesOnlyTheThreeCurrentSpellingsAndSwallowsFailures) {
  auto fake = std::make_shared<platform::FakePreferenceStore>();
  Preferences prefs(fake);
  for (Mode mode : {Mode::fixed, Mode::randomSession, Mode::randomPerPress}) {
    SecureVirtualKeyboardPrefs::write(mode, prefs);
    EXPECT_EQ(SecureVirtualKeyboardPrefs::read(prefs), mode);
  }
  // The loop ended with randomPerPress, so that is what the store holds now, in the current
  // spelling.
  EXPECT_EQ(fake->valueOf("secure_kb_layout_mode"), "randomPerPress");
  fake->setFailWrites(true);
  EXPECT_NO_THROW(SecureVirtualKeyboardPrefs::write(Mode::fixed, prefs));
  EXPECT_NO_THROW(SecureVirtualKeyboardPrefs::write(Mode::fixed, Preferences()));
  // Both writes of fixed were dropped without a sign, and the earlier value stands.
  EXPECT_EQ(fake->valueOf("secure_kb_layout_mode"), "randomPerPress");
}

}  // namespace
}  // namespace ostrel
