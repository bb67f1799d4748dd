// The record text scrambler: restores the scrambled text of a board record with a key,
// character by character, driven by a small linear congruential generator.
#pragma once

#include <cstddef>
#include <cstdint>

// The generator's state, one for the program: SeedScrambler sets it and every
// ScrambleRandom advances it.
extern std::uint32_t ScrambleState;

// The environment variable that holds the key, and the longest key that is taken from it;
// a longer value is cut to this length.
constexpr const char* ScrambleKeyVariable = "BRIX_SCRAMBLE_KEY";
constexpr std::size_t ScrambleKeyMaxLength = 255;

// The key with which every scrambled text of the run is restored: NUL-terminated, empty
// unless LoadScrambleKey found one. It is a secret of the BBS and is never printed.
extern char ScrambleKey[ScrambleKeyMaxLength + 1];

// Reads ScrambleKey from the environment variable ScrambleKeyVariable; leaves it empty
// when the variable is not set. Called once, at the start of a run.
void LoadScrambleKey();

// Sets ScrambleState to seed.
void SeedScrambler(std::uint32_t seed);

// Advances the generator and returns a number from 0 to bound - 1; 0 when bound is 0.
std::uint32_t ScrambleRandom(std::uint32_t bound);

// Restores the NUL-terminated text in place with key, seeding the generator afresh from
// the key first, so that a call never depends on an earlier one. Every stored byte up to
// the NUL that ends the stored text is restored, even after a byte that comes back as
// NUL; that NUL and everything after it are neither read nor written. The caller hands a
// field that may lack a NUL over in a terminated copy.
void UnscrambleText(char* text, const char* key);
