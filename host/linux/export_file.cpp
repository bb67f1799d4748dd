#include "host/linux/export_file.h"

#include <cstring>
#include <ctime>
#include <utility>

NcduExportFile::NcduExportFile(std::string path, std::function<void(const std::string&)> report)
    : path_(std::move(path)),
      report_(std::move(report)),
      json_([this](std::string_view text) { file_.Write(text); },
            static_cast<std::int64_t>(std::time(nullptr))) {}

void NcduExportFile::Fail(int error) {
  failed_ = true;
  report_(path_ + ": cannot write the export: " + std::strerror(error));
}

void NcduExportFile::BeginRun(const char* program_version, const char* label, bool one_entry) {
  int error = 0;
  if (!file_.Open(path_, error)) {
    Fail(error);
    return;
  }
  json_.BeginRun(program_version, label, one_entry);
}

void NcduExportFile::EnterDirectory(const char* name, std::int64_t disk_bytes) {
  if (!failed_) json_.EnterDirectory(name, disk_bytes);
}

void NcduExportFile::LeaveDirectory() {
  if (!failed_) json_.LeaveDirectory();
}

void NcduExportFile::AddFile(const char* name, std::int64_t size_bytes, std::int64_t disk_bytes,
                             bool is_link) {
  if (!failed_) json_.AddFile(name, size_bytes, disk_bytes, is_link);
}

void NcduExportFile::EndRun() {
  if (failed_) return;
  json_.EndRun();
  int error = 0;
  if (!file_.Commit(error)) Fail(error);
}
