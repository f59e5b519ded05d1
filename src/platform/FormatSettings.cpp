/*
 * Supplies number and date format settings in two ways: one shared, mutable record for the
 * process, and a fresh blank record returned by value.
 */
#include "platform/FormatSettings.h"

namespace ostrix {

TFormatSettings& DefaultFormatSettings() {
  static TFormatSettings settings;  // constant-initialisable defaults only
  return settings;
}

TFormatSettings EmptyFormatSettings() {
  // The record starts with the member defaults, so a field added with a non-empty default must
  // also be cleared below.
  TFormatSettings fs;
  fs.DecimalSeparator = fs.ThousandSeparator = fs.DateSeparator = fs.TimeSeparator = fs.ListSeparator = '\0';
  fs.ShortDateFormat.clear();
  fs.LongDateFormat.clear();
  fs.ShortTimeFormat.clear();
  fs.LongTimeFormat.clear();
  fs.TimeAMString.clear();
  fs.TimePMString.clear();
  fs.CurrencyString.clear();
  fs.CurrencyFormat = fs.NegCurrFormat = fs.CurrencyDecimals = 0;
  fs.TwoDigitYearCenturyWindow = 0;
  for (auto& s : fs.ShortMonthNames) s.clear();
  for (auto& s : fs.LongMonthNames) s.clear();
  for (auto& s : fs.ShortDayNames) s.clear();
  for (auto& s : fs.LongDayNames) s.clear();
  return fs;
}

}  // namespace ostrix
