#include "board/scrambler.h"

#include "host/dos.h"

std::uint32_t ScrambleState = 0;
char ScrambleKey[ScrambleKeyMaxLength + 1] = {};

namespace {

// The generator's recurrence: state * 1103515245 + 12345, modulo 2^32.
constexpr std::uint32_t ScrambleMultiplier = 1103515245u;
constexpr std::uint32_t ScrambleIncrement = 12345u;
// The upper half of the state is scaled by this factor, a multiplication rather than a
// reduction; 65535 * 32767 stays below 2^31.
constexpr std::uint32_t ScrambleScale = 32767u;

// The seed of a key: the sum of its bytes, each taken as a signed 8-bit value. The sum is
// kept unsigned so that it wraps like the 32-bit signed sum it stands for.
std::uint32_t KeySeed(const char* key) {
  std::uint32_t sum = 0;
  for (const char* p = key; *p != '\0'; ++p)
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
  return sum;
}

// The shift subtracted from one restored byte: draws from 1 to 10, the draws outside that
// range only advancing the generator.
std::uint32_t DrawShift() {
  std::uint32_t shift = 0;
  do {
    shift = ScrambleRandom(256);
  } while (shift < 1 || shift > 10);
  return shift;
}

// Restores one stored byte, making the draws it costs: the shift first, then the mask.
unsigned char RestoreByte(unsigned char stored) {
  std::uint32_t shift = DrawShift();
  std::uint32_t mask = ScrambleRandom(256);
  std::uint32_t masked = (stored ^ mask) & 0xFFu;
  std::uint32_t taken = (masked >= 0x20u && masked <= 0x7Fu) ? masked : stored;
  return static_cast<unsigned char>((taken - shift) & 0xFFu);
}

}  // namespace

void LoadScrambleKey() {
  LONG length = GetVar(ScrambleKeyVariable, ScrambleKey, static_cast<LONG>(sizeof ScrambleKey), 0);
  if (length < 0) ScrambleKey[0] = '\0';
  ScrambleKey[ScrambleKeyMaxLength] = '\0';
}

void SeedScrambler(std::uint32_t seed) {
  ScrambleState = seed;
}

std::uint32_t ScrambleRandom(std::uint32_t bound) {
  ScrambleState = ScrambleState * ScrambleMultiplier + ScrambleIncrement;
  if (bound == 0) return 0;
  std::uint32_t high = ScrambleState >> 16;
  return (high * ScrambleScale) % bound;
}

void UnscrambleText(char* text, const char* key) {
  SeedScrambler(KeySeed(key));
  // The end test looks at the next stored byte, not at the one just restored, so a byte
  // restored to NUL does not end the text.
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p)
    *p = RestoreByte(*p);
}
