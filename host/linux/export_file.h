// The export that BRIX_EXPORT asks for: the scan as ncdu's JSON export, written to a file
// of the host that takes its place whole at the end of the run.
#pragma once

#include <functional>
#include <string>

#include "host/ncdu_export.h"
#include "host/sys/replace_file.h"

class NcduExportFile : public NcduExport {
 public:
  // path is a host path; report takes the text of a problem for standard error.
  NcduExportFile(std::string path, std::function<void(const std::string&)> report);

  // Opens the file; one that cannot be made is said, and the run's text goes nowhere.
  void BeginRun(const char* program_version, const char* label, bool one_entry) override;
  // Finishes the text and puts the file in its place, or says why it cannot be.
  void EndRun() override;

 private:
  void Fail(int error);

  std::string path_;
  std::function<void(const std::string&)> report_;
  ReplacementFile file_;
  bool failed_ = false;  // said once; nothing more is said or put in place
};
