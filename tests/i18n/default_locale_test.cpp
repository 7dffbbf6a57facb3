// The language before any SetLocale, in a process of its own so that no other test moves it.
#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace veltrin::i18n {
namespace {

TEST(DefaultLocale, IsSwedishUntilSet) {
  EXPECT_EQ(Current(), "sv");
  EXPECT_EQ(T("home.connect"), "Anslut");
  EXPECT_EQ(AcceptLanguage(), "sv, en;q=0.8");
}

}  // namespace
}  // namespace veltrin::i18n
