/*
 * Serves number formatting and trimming of trailing white space through a table of function
 * pointers behind a version head, which the exported entry point hands out. Both functions work in
 * the caller's buffer and keep no state between calls.
 */
#include "tarvo/tarvo_library.h"

#include <cstring>

#ifndef TARVO_VERSION
#define TARVO_VERSION 19
#endif

namespace {

constexpr int FieldWidth = 9;

char* FormatNumberImpl(char* number_text, std::int32_t value) {
  // Digits are produced from the end; the magnitude is taken in 64 bits so that the
  // most negative value has one.
  char digits[16];
  int length = 0;
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  int group = 0;
  do {
    // A dot is added only when another digit follows, so 999 stays bare and 1000 becomes 1.000.
    if (group == 3) {
      digits[length++] = '.';
      group = 0;
    }
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++group;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';

  int out = 0;
  for (int pad = FieldWidth - length; pad > 0; --pad) number_text[out++] = ' ';
  while (length > 0) number_text[out++] = digits[--length];
  number_text[out] = '\0';
  return number_text;
}

void ProcessTextImpl(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    char last = text[length - 1];
    if (last != ' ' && last != '\t' && last != '\r' && last != '\n') break;
    text[--length] = '\0';
  }
}

// Two steps are needed so that the argument is expanded before it is quoted, giving "19" and not
// "TARVO_VERSION".
#define TARVO_STRING2(x) #x
#define TARVO_STRING(x) TARVO_STRING2(x)

TarvoBase Base = {
    {TARVO_VERSION, 0, "tarvo.library " TARVO_STRING(TARVO_VERSION) ".0"},
    FormatNumberImpl,
    ProcessTextImpl,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Library* LibraryBase(void) {
  return &Base.lib;
}
