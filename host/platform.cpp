/*
 * Gives the AmigaOS-style functions their bodies: each passes its arguments to the platform that
 * CurrentPlatform returns at that moment. PrintFault alone does more, building a line from the
 * header and the platform's fault text.
 */
#include "host/platform.h"

#include <string>

#include "host/faults.h"
#include "host/message.h"

// Null means none is installed yet; the first operation then brings in the Linux layer through
// CurrentPlatform.
Platform* platform_detail::installed = nullptr;
bool platform_detail::table_problems_kept = false;

void KeepTableProblems() {
  platform_detail::table_problems_kept = true;
}

// Only swaps the pointer: nothing is deleted, so the caller keeps platform alive while it is
// installed. The result is null if no platform was in place, and passing it back restores that
// state.
Platform* SetPlatform(Platform* platform) {
  Platform* previous = platform_detail::installed;
  platform_detail::installed = platform;
  return previous;
}

std::string Platform::FaultDescription(LONG code) {
  return FaultText(code);
}

BPTR Lock(const char* name, LONG mode) {
  return CurrentPlatform().Lock(name, mode);
}
void UnLock(BPTR lock) {
  CurrentPlatform().UnLock(lock);
}
LONG Examine(BPTR lock, FileInfoBlock* fib) {
  return CurrentPlatform().Examine(lock, fib);
}
LONG ExNext(BPTR lock, FileInfoBlock* fib) {
  return CurrentPlatform().ExNext(lock, fib);
}
LONG Info(BPTR lock, InfoData* info) {
  return CurrentPlatform().Info(lock, info);
}
BPTR ParentDir(BPTR lock) {
  return CurrentPlatform().ParentDir(lock);
}
BPTR CurrentDir(BPTR lock) {
  return CurrentPlatform().CurrentDir(lock);
}
BPTR CreateDir(const char* name) {
  return CurrentPlatform().CreateDir(name);
}
LONG Execute(const char* command, BPTR input, BPTR output) {
  return CurrentPlatform().Execute(command, input, output);
}
void Delay(LONG ticks) {
  CurrentPlatform().Delay(ticks);
}
LONG IoErr() {
  return CurrentPlatform().IoErr();
}
// Builds the whole line first, so that it reaches WriteError in one call. The header must not be
// null, since a std::string is made from it.
void PrintFault(LONG code, const char* header) {
  std::string line =
      ProblemLine(std::string(header) + ": " + CurrentPlatform().FaultDescription(code));
  CurrentPlatform().WriteError(line.data(), line.size());
}
LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags) {
  return CurrentPlatform().GetVar(name, buffer, size, flags);
}
BPTR Open(const char* name, LONG mode) {
  return CurrentPlatform().Open(name, mode);
}
LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number) {
  return CurrentPlatform().FRead(file, block, block_length, number);
}
char* FGets(BPTR file, char* buffer, ULONG length) {
  return CurrentPlatform().FGets(file, buffer, length);
}
LONG Close(BPTR file) {
  return CurrentPlatform().Close(file);
}
Library* OpenLibrary(const char* name, ULONG version) {
  return CurrentPlatform().OpenLibrary(name, version);
}
void CloseLibrary(Library* library) {
  CurrentPlatform().CloseLibrary(library);
}
