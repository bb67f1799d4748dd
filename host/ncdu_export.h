// The scan as ncdu's JSON export (format 1.2), the text that `ncdu -f` and `gdu -f` read:
// [1,2,{metadata},DIRECTORY], where a directory is an array of its own info object and
// then its entries, a nested array for each directory and an info object for each file.
// Names are written as their stored bytes, as ncdu writes them: only '"', '\' and the
// control bytes are escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/scan_export.h"

class NcduExport : public ScanExport {
 public:
  // out receives the text in order, in pieces of about 64 KiB as it grows and the rest at
  // EndRun; timestamp (seconds since 1970) goes into the metadata.
  NcduExport(std::function<void(std::string_view)> out, std::int64_t timestamp);

  void BeginRun(const char* program_version, const char* label, bool one_entry) override;
  void EnterDirectory(const char* name, std::int64_t disk_bytes) override;
  void LeaveDirectory() override;
  void AddFile(const char* name, std::int64_t size_bytes, std::int64_t disk_bytes,
               bool is_link) override;
  // Closes every open array and hands out the rest of the text.
  void EndRun() override;

 private:
  // Opens the document's own directory, named label, unless one is open or was.
  void OpenRunRoot();
  // Begins the info object of name, after the separator its place needs.
  void OpenInfo(const char* name);
  void Drain(bool all);

  std::function<void(std::string_view)> out_;
  std::int64_t timestamp_;
  std::string label_;
  int open_ = 0;            // directory arrays open, the document's own included
  bool root_done_ = false;  // the document's own directory is closed: nothing more fits
  std::string pending_;
};
