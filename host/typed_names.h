// The names the user typed as arguments. A host entry of the current directory whose name
// has a ":" in its first component ("12:00.log") makes a name a host name only when the
// user typed that name: every name the command forms itself (LIBS:tarvo.library, the board
// lists, the definition files, the board directories) is looked up in the device table
// alone, so that an entry planted in the current directory cannot stand in for it.
#pragma once

// Records argv[1] to argv[argc - 1], the arguments of the process, as the names the user
// typed, in place of those recorded before; an argc of 1 or less leaves none.
void DeclareTypedNames(int argc, const char* const* argv);

// Whether name is, byte for byte, one of the names recorded.
bool IsTypedName(const char* name);
