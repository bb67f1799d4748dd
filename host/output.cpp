/*
 * Gathers report text in one string shared by the whole program and passes it to the platform.
 * Printf and PutStr flush once a piece holds a newline, while PutName only gathers.
 */
#include "host/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/break_signal.h"
#include "host/message.h"
#include "host/platform.h"

namespace {

std::string& Pending() {
  static std::string pending;
  return pending;
}

bool names_escaped = false;

void Append(const char* text, std::size_t length) {
  AppendText(Pending(), std::string_view(text, length));
  // A newline anywhere sends everything gathered: "a\nb" takes its "b" along.
  if (std::memchr(text, '\n', length) != nullptr) FlushOutput();
}

}  // namespace

void Printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // vsnprintf returns the full length without the NUL: 511 still fits, 512 takes the second pass.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    Append(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    Append(large.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
}

void PutStr(const char* text) {
  Append(text, std::strlen(text));
}

void PutName(std::string_view name, NameBytes bytes) {
  if (names_escaped) {
    AppendName(Pending(), EscapeForMessage(name), bytes);
  } else {
    AppendName(Pending(), name, bytes);
  }
}

void SetNamesEscaped(bool escaped) {
  names_escaped = escaped;
}

void FlushOutput() {
  // Comes before the empty test, so a break is noticed even with nothing to write.
  CheckBreak();
  std::string& pending = Pending();
  if (pending.empty()) return;
  {
    // A reader that does not read, or a full pipe, may hold the write for good.
    BreakEndsWait wait;
    CurrentPlatform().WriteOutput(pending.data(), pending.size());
  }
  pending.clear();
}

void EndOutput() {
  FlushOutput();
  BreakEndsWait wait;
  CurrentPlatform().SendHeldOutput();
}

void DiscardOutput() {
  Pending().clear();
}
