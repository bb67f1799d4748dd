// The AmigaOS operations that brix calls, by their AmigaOS names and with their AmigaOS
// types. This header is the one seam between the command (driver/, scan/, board/) and
// the platform: every call goes to the Platform installed with SetPlatform(), which is
// the Linux layer in the real command and may be a fake in tests.
#pragma once

#include <climits>
#include <cstdint>

using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UWORD = std::uint16_t;
using BPTR = std::uint32_t;  // a lock or file handle; 0 is none

constexpr LONG DOSTRUE = -1;
constexpr LONG DOSFALSE = 0;

// Lock modes.
constexpr LONG SHARED_LOCK = -2;
constexpr LONG EXCLUSIVE_LOCK = -1;

// Open modes.
constexpr LONG MODE_OLDFILE = 1005;

// Return codes of a command.
constexpr LONG RETURN_OK = 0;
constexpr LONG RETURN_WARN = 5;
constexpr LONG RETURN_FAIL = 20;

// Values of fib_DirEntryType: above 0 a directory, 0 and below a file.
constexpr LONG ST_ROOT = 1;
constexpr LONG ST_USERDIR = 2;
constexpr LONG ST_SOFTLINK = 3;
constexpr LONG ST_LINKDIR = 4;
constexpr LONG ST_FILE = -3;
constexpr LONG ST_LINKFILE = -4;
constexpr LONG ST_PIPEFILE = -5;

// Codes of IoErr: why the last operation that failed did so, as AmigaDOS numbers them.
constexpr LONG ERROR_NO_FREE_STORE = 103;
constexpr LONG ERROR_OBJECT_IN_USE = 202;
constexpr LONG ERROR_OBJECT_EXISTS = 203;
constexpr LONG ERROR_OBJECT_NOT_FOUND = 205;
constexpr LONG ERROR_INVALID_COMPONENT_NAME = 210;
constexpr LONG ERROR_OBJECT_WRONG_TYPE = 212;
constexpr LONG ERROR_DISK_WRITE_PROTECTED = 214;
constexpr LONG ERROR_TOO_MANY_LEVELS = 217;
constexpr LONG ERROR_DEVICE_NOT_MOUNTED = 218;
constexpr LONG ERROR_DISK_FULL = 221;
constexpr LONG ERROR_WRITE_PROTECTED = 223;
constexpr LONG ERROR_READ_PROTECTED = 224;
constexpr LONG ERROR_NOT_A_DOS_DISK = 225;
constexpr LONG ERROR_NO_MORE_ENTRIES = 232;

// Values of id_DiskState.
constexpr LONG ID_WRITE_PROTECTED = 80;
constexpr LONG ID_VALIDATED = 82;

// Value of id_DiskType for a disk of the AmigaDOS file system: "DOS\0".
constexpr LONG ID_DOS_DISK = 0x444F5300;

struct DateStamp {
  LONG ds_Days;
  LONG ds_Minute;
  LONG ds_Tick;
};

// The AmigaDOS fields in their order; fib_FileName is wide enough for any host name,
// so that a name delivered by ExNext always locks again. Two fields of this layer follow
// them with the same figures unclamped, for files past 2 GB and 2^31 blocks. Aligned to 8
// bytes, which meets the 4 that dos.library asks for.
struct FileInfoBlock {
  LONG fib_DiskKey;
  LONG fib_DirEntryType;
  char fib_FileName[NAME_MAX + 1];
  LONG fib_Protection;
  LONG fib_EntryType;
  LONG fib_Size;       // bytes, clamped to 2147483647
  LONG fib_NumBlocks;  // data blocks on the volume, rounded up, clamped to 2147483647
  DateStamp fib_Date;
  char fib_Comment[80];
  UWORD fib_OwnerUID;
  UWORD fib_OwnerGID;
  char fib_Reserved[32];
  std::int64_t fib_Size64;       // bytes
  std::int64_t fib_NumBlocks64;  // data blocks on the volume, rounded up
};

struct alignas(4) InfoData {
  LONG id_NumSoftErrors;
  LONG id_UnitNumber;
  LONG id_DiskState;
  LONG id_NumBlocks;
  LONG id_NumBlocksUsed;
  LONG id_BytesPerBlock;
  LONG id_DiskType;
  BPTR id_VolumeNode;
  LONG id_InUse;
};

// dos.library. Every call returns 0 (DOSFALSE or no lock) on failure and never reports.

// A lock on the named object, relative to the current directory; follows soft links.
// Every lock it gives is shared, whatever the mode; only CreateDir gives exclusive ones.
BPTR Lock(const char* name, LONG mode);
// Releases a lock given by Lock, ParentDir or CreateDir; lock is never 0.
void UnLock(BPTR lock);
// Fills fib with the locked object's own entry.
LONG Examine(BPTR lock, FileInfoBlock* fib);
// Fills fib with the next entry of the locked directory; 0 at the end or on failure.
LONG ExNext(BPTR lock, FileInfoBlock* fib);
// Fills info with the volume that holds the lock.
LONG Info(BPTR lock, InfoData* info);
// A new shared lock on the parent; 0 at the root of the volume.
BPTR ParentDir(BPTR lock);
// Makes lock the current directory and returns the one in force before.
BPTR CurrentDir(BPTR lock);
// Makes a directory and returns an exclusive lock on it; 0 when it cannot be made.
BPTR CreateDir(const char* name);
// Runs a command line to its end; returns its return code.
LONG Execute(const char* command, BPTR input, BPTR output);
// Waits ticks fiftieths of a second.
void Delay(LONG ticks);

// Why the last Lock, CreateDir or Open that failed did so: one of the ERROR_ codes above;
// 0 when none has failed yet. A call that succeeds leaves it as it was.
LONG IoErr();
// Writes the line "brix: header: text" to standard error, text telling what the IoErr code
// means ("Error N" for a code it does not know), header with every byte that could steer a
// terminal made visible.
void PrintFault(LONG code, const char* header);

// Reads the environment variable name into buffer (size bytes, NUL included, cut when
// longer); returns its length, or -1 when it is not set.
LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags);

// Buffered file reading.

// Opens an existing file for reading; 0 when it cannot be opened.
BPTR Open(const char* name, LONG mode);
// Reads up to number blocks of block_length bytes; returns the whole blocks read.
LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number);
// Reads up to length - 1 bytes, stopping after a newline, and ends them with a NUL;
// returns buffer, or nullptr when nothing was left to read.
char* FGets(BPTR file, char* buffer, ULONG length);
// Closes a file given by Open.
LONG Close(BPTR file);
