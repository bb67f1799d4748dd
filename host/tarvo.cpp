/*
 * Forwards both calls through the function pointers stored behind HostBase.
 */
#include "host/tarvo.h"

#include <limits>

Library* HostBase = nullptr;
char NumberText[16];

namespace {

// The cast relies on lib being the first member of TarvoBase.
const TarvoBase* Tarvo() {
  return reinterpret_cast<const TarvoBase*>(HostBase);
}

}  // namespace

const char* FormatNumber(char* number_text, std::int64_t value) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  // Clamped before the narrowing cast, 2147483648 becomes 2147483647 instead of wrapping negative.
  std::int32_t clamped = static_cast<std::int32_t>(value < low ? low : value > high ? high : value);
  return Tarvo()->FormatNumber(number_text, clamped);
}

void ProcessText(char* text) {
  Tarvo()->ProcessText(text);
}
