// The export that BRIX_EXPORT asks for: the scan as ncdu's JSON export, written to a file
// of the host that takes its place whole at the end of the run.
#pragma once

#include <functional>
#include <string>

#include "host/ncdu_export.h"
#include "host/scan_export.h"
#include "host/sys/replace_file.h"

class NcduExportFile : public ScanExport {
 public:
  // path is a host path; report takes the text of a problem for standard error.
  NcduExportFile(std::string path, std::function<void(const std::string&)> report);

  void BeginRun(const char* program_version, const char* label, bool one_entry) override;
  void EnterDirectory(const char* name, std::int64_t disk_bytes) override;
  void LeaveDirectory() override;
  void AddFile(const char* name, std::int64_t size_bytes, std::int64_t disk_bytes,
               bool is_link) override;
  void EndRun() override;

 private:
  void Fail(int error);

  std::string path_;
  std::function<void(const std::string&)> report_;
  ReplacementFile file_;
  NcduExport json_;
  bool failed_ = false;  // said once; the rest of the run writes nothing
};
