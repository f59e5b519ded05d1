// Date and time texts of virtual values.
#include "sqlengine/CRVirtualData.h"

#include <gtest/gtest.h>

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"

namespace ostrix {
namespace {

constexpr uint16_t kDate = 21, kTime = 22, kDateTime = 23;

TEST(VirtualStrToDateTime, ReadsIsoTextsThenTheProcessFormats) {
  const TDateTime jan31 = EncodeDate(2024, 1, 31);
  EXPECT_EQ(VirtualStrToDateTime(kDate, "2024-01-31"), jan31);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(kDateTime, "2024-01-31 12:30:00"), jan31 + 0.5 + 30.0 / 1440);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(kDate, "2024-01-31 12:30:00"), jan31 + 0.5 + 30.0 / 1440);
  EXPECT_DOUBLE_EQ(VirtualStrToDateTime(kTime, "06:00:00"), 0.25);
  // The ISO form is read whatever the process's formats say; a text only the
  // process's formats read comes next.
  TFormatSettings saved = DefaultFormatSettings();
  DefaultFormatSettings().ShortDateFormat = "M/d/yyyy";
  DefaultFormatSettings().DateSeparator = '/';
  EXPECT_EQ(VirtualStrToDateTime(kDate, "2024-01-31"), jan31);
  EXPECT_EQ(VirtualStrToDateTime(kDate, "1/31/2024"), jan31);
  DefaultFormatSettings() = saved;
  // A bare number counts as days.
  EXPECT_EQ(VirtualStrToDateTime(kDate, "45322"), jan31);
  EXPECT_EQ(VirtualStrToDateTime(kDateTime, "1.5"), 1.5);
  // What reads as no date raises; it never stands for day 0.
  for (const char* bad : {"", "not a date", "2024-13-01", "2024-02-30", "1e999"}) {
    EXPECT_THROW(VirtualStrToDateTime(kDate, bad), EConvertError) << bad;
  }
  try {
    VirtualStrToDateTime(kDate, "x");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date and time");
  }
}

}  // namespace
}  // namespace ostrix
