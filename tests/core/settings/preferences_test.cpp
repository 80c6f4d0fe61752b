/*
 * Checks the typed preference handle over a fake store: values come back as written, a store that
 * refuses a change raises IoError, and so does a handle bound to no store. Callers can therefore
 * tell a failure from an absent value.
 */
#include "core/settings/preferences.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_preference_store.h"

namespace ostrel {
namespace {

TEST(PreferencesTest, RoundTripsTextAndBooleans) {
  auto fake = std::make_shared<platform::FakePreferenceStore>();
  Preferences prefs(fake);
  prefs.setString("a", "text");
  prefs.setBool("b", true);
  EXPECT_EQ(prefs.getString("a"), "text");
  EXPECT_EQ(prefs.getBool("b"), true);
  // Text read as a boolean gives no value; it is neither converted nor an error.
  EXPECT_EQ(prefs.getBool("a"), std::nullopt);
  prefs.remove("a");
  EXPECT_FALSE(prefs.contains("a"));
  prefs.clear();
  EXPECT_TRUE(fake->entries().empty());
}

TEST(PreferencesTest, RefusedWriteRaisesIoError) {
  auto fake = std::make_shared<platform::FakePreferenceStore>();
  fake->setFailWrites(true);
  Preferences prefs(fake);
  EXPECT_THROW(prefs.setString("a", "x"), IoError);
  EXPECT_THROW(prefs.setBool("a", false), IoError);
  EXPECT_THROW(prefs.remove("a"), IoError);
  EXPECT_THROW(prefs.clear(), IoError);
}

TEST(PreferencesTest, UnboundHandleRaises) {
  Preferences unbound;
  EXPECT_THROW(unbound.getString("a"), IoError);
  EXPECT_THROW(unbound.setString("a", "x"), IoError);
}

}  // namespace
}  // namespace ostrel
