// A copy of a run's scan for the tools that browse disk usage: the tree as the scan walks
// it, every entry with its size and the bytes the scan counts for it on its volume.
#pragma once

#include <cstdint>

class ScanExport {
 public:
  virtual ~ScanExport() = default;

  // The run of the command of version program_version begins. label names it (its
  // arguments); one_entry says that the run has a single top-level entry, which then
  // stands for the whole run when it is a directory.
  virtual void BeginRun(const char* program_version, const char* label, bool one_entry) = 0;
  // A directory begins: a top-level entry by the path it was given as, one below by its
  // name. The entries of the directory follow until the matching LeaveDirectory.
  virtual void EnterDirectory(const char* name, std::int64_t disk_bytes) = 0;
  virtual void LeaveDirectory() = 0;
  // A file, or a link (soft or hard, never followed), of the directory entered last.
  virtual void AddFile(const char* name, std::int64_t size_bytes, std::int64_t disk_bytes,
                       bool is_link) = 0;
  // The run is over: the copy is finished and put in its place. A copy that cannot be
  // written is said on standard error; the run's report and exit code stay as they are.
  virtual void EndRun() = 0;
};
