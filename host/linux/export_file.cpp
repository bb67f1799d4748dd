/*
 * Joins the text that NcduExport makes to a replacement file: BeginRun opens it, the callback
 * writes to it and EndRun commits it, unless opening it failed.
 */
#include "host/linux/export_file.h"

#include <cstring>
#include <ctime>
#include <utility>

// The callback uses file_, which is constructed after the base, so the base's constructor must not
// call it.
NcduExportFile::NcduExportFile(std::string path, std::function<void(const std::string&)> report)
    : NcduExport([this](std::string_view text) { file_.Write(text); },
                 static_cast<std::int64_t>(std::time(nullptr))),
      path_(std::move(path)),
      report_(std::move(report)) {}

void NcduExportFile::Fail(int error) {
  failed_ = true;
  report_(path_ + ": cannot write the export: " + std::strerror(error));
}

void NcduExportFile::BeginRun(const char* program_version, const char* label, bool one_entry) {
  int error = 0;
  // A file that cannot be made takes no writes: the text is made and dropped.
  if (!file_.Open(path_, error)) Fail(error);
  NcduExport::BeginRun(program_version, label, one_entry);
}

void NcduExportFile::EndRun() {
  // The base ends its text first, as the commit must come after the last write.
  NcduExport::EndRun();
  if (failed_) return;
  int error = 0;
  if (!file_.Commit(error)) Fail(error);
}
