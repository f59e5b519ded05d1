/*
 * Checks a compile-time table that turns enum values into names and names back into values,
 * ignoring letter case.
 */
#include "platform/EnumNames.h"

#include <gtest/gtest.h>

namespace ostrix {
namespace {

enum class TColor { clRed, clGreen, clBlue };
constexpr auto ColorNames =
    MakeEnumNames<TColor>({{TColor::clRed, "clRed"}, {TColor::clGreen, "clGreen"}, {TColor::clBlue, "clBlue"}});

static_assert(ColorNames.NameOf(TColor::clBlue) == "clBlue");
static_assert(ColorNames.ValueOf("CLGREEN") == TColor::clGreen);

TEST(EnumNames, LookupBothWays) {
  EXPECT_EQ(ColorNames.NameOf(TColor::clRed), "clRed");
  // A value outside the table gives an empty name, and a partial name gives no value.
  EXPECT_EQ(ColorNames.NameOf(static_cast<TColor>(7)), "");
  EXPECT_EQ(ColorNames.ValueOf("clblue"), TColor::clBlue);
  EXPECT_EQ(ColorNames.ValueOf("clBlu"), std::nullopt);
  EXPECT_EQ(ColorNames.ValueOf(""), std::nullopt);
}

}  // namespace
}  // namespace ostrix
