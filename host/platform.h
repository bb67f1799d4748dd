// The platform behind the AmigaOS operations of host/dos.h and host/exec.h. The command
// runs over exactly one Platform at a time; tests may install a subclass of the Linux
// layer that records or replaces single operations (Delay, say).
#pragma once

#include <cstddef>
#include <string>

#include "host/charset.h"
#include "host/device_listing.h"
#include "host/dos.h"
#include "host/exec.h"
#include "host/scan_export.h"

class Platform {
 public:
  virtual ~Platform() = default;

  virtual BPTR Lock(const char* name, LONG mode) = 0;
  virtual void UnLock(BPTR lock) = 0;
  virtual LONG Examine(BPTR lock, FileInfoBlock* fib) = 0;
  virtual LONG ExNext(BPTR lock, FileInfoBlock* fib) = 0;
  virtual LONG Info(BPTR lock, InfoData* info) = 0;
  virtual BPTR ParentDir(BPTR lock) = 0;
  virtual BPTR CurrentDir(BPTR lock) = 0;
  virtual BPTR CreateDir(const char* name) = 0;
  virtual LONG Execute(const char* command, BPTR input, BPTR output) = 0;
  virtual void Delay(LONG ticks) = 0;
  // The code that IoErr gives: why the last failed Lock, CreateDir or Open failed.
  virtual LONG IoErr() = 0;
  // The text that PrintFault gives after its header for code: FaultText's, which a
  // platform may follow with what it knows of its last failure beyond the code.
  virtual std::string FaultDescription(LONG code);
  virtual LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags) = 0;

  virtual BPTR Open(const char* name, LONG mode) = 0;
  virtual LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number) = 0;
  virtual char* FGets(BPTR file, char* buffer, ULONG length) = 0;
  virtual LONG Close(BPTR file) = 0;

  virtual Library* OpenLibrary(const char* name, ULONG version) = 0;
  virtual void CloseLibrary(Library* library) = 0;

  // Writes bytes of the report to standard output; a platform may hold them back, until
  // SendHeldOutput, the next diagnostic line or the room it holds them in is full.
  virtual void WriteOutput(const char* data, std::size_t length) = 0;
  // Writes out what WriteOutput held back.
  virtual void SendHeldOutput() {}
  // Writes one whole diagnostic line, its newline included, to standard error, after what
  // WriteOutput held back.
  virtual void WriteError(const char* data, std::size_t length) = 0;

  // How the volume of lock stores its names.
  virtual NameBytes NamesOn(BPTR /*lock*/) { return NameBytes::Host; }

  // The copy of the scan that the run writes besides its report; nullptr for none.
  virtual ScanExport* Export() { return nullptr; }

  // Every name of the device table and the table's problems; a platform without a table
  // has none.
  virtual DeviceTableListing ListDevices() { return {}; }
};

// Installs the platform that every operation goes to and returns the one before.
Platform* SetPlatform(Platform* platform);

// Asks the Linux layer, before it starts, to keep the problems of its device table for
// ListDevices rather than write them to standard error, for a listing that shows them in
// their place.
void KeepTableProblems();

namespace platform_detail {
extern Platform* installed;
extern bool table_problems_kept;
// Installs the Linux layer, which then lives for the whole process. Defined by the Linux
// layer itself, so that this surface does not depend on it.
Platform& InstallLinuxPlatform();
}  // namespace platform_detail

// The installed platform; the Linux layer unless another was installed. Inline: every
// operation of a walk passes through here.
inline Platform& CurrentPlatform() {
  Platform* platform = platform_detail::installed;
  return platform != nullptr ? *platform : platform_detail::InstallLinuxPlatform();
}
