#include "platform/FormatSettings.h"

namespace ostrix {

TFormatSettings& DefaultFormatSettings() {
  static TFormatSettings settings;  // constant-initialisable defaults only
  return settings;
}

}  // namespace ostrix
