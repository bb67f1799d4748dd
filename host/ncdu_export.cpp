/*
 * Streams a directory tree as ncdu's JSON export, where a directory is an array holding its own
 * description first and its contents after. BeginRun writes the header, EnterDirectory and
 * LeaveDirectory nest around AddFile, and EndRun closes whatever is still open. Text gathers in
 * pending_ on its way to out_, while open_ counts the unclosed directories and root_done_ bars a
 * second root.
 */
#include "host/ncdu_export.h"

#include <utility>

namespace {

constexpr std::size_t DrainBytes = 64 << 10;

void AppendJsonString(std::string& out, std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += digits[byte >> 4];
          out += digits[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

NcduExport::NcduExport(std::function<void(std::string_view)> out, std::int64_t timestamp)
    : out_(std::move(out)), timestamp_(timestamp) {}

void NcduExport::BeginRun(const char* program_version, const char* label, bool one_entry) {
  label_ = label;
  pending_ += "[1,2,{\"progname\":\"brix\",\"progver\":";
  AppendJsonString(pending_, program_version);
  pending_ += ",\"timestamp\":" + std::to_string(timestamp_) + "},\n";
  // Several entries, or one that is a file, need a directory of the run to hold them.
  if (!one_entry) OpenRunRoot();
}

void NcduExport::OpenRunRoot() {
  // Does nothing once a root exists, so AddFile and EndRun call it unconditionally; a run without
  // entries still gets one empty directory.
  if (open_ > 0 || root_done_) return;
  pending_ += '[';
  OpenInfo(label_.c_str());
  pending_ += '}';
  open_ = 1;
}

void NcduExport::OpenInfo(const char* name) {
  pending_ += "{\"name\":";
  AppendJsonString(pending_, name);
}

void NcduExport::EnterDirectory(const char* name, std::int64_t disk_bytes) {
  if (root_done_) return;
  // Separates this directory from its parent's description or previous child; a root needs no
  // comma because the header ended with one.
  if (open_ > 0) pending_ += ",\n";
  pending_ += '[';
  OpenInfo(name);
  pending_ += ",\"asize\":0,\"dsize\":" + std::to_string(disk_bytes) + '}';
  ++open_;
  Drain(false);
}

void NcduExport::LeaveDirectory() {
  if (open_ == 0) return;
  pending_ += ']';
  if (--open_ == 0) root_done_ = true;
}

void NcduExport::AddFile(const char* name, std::int64_t size_bytes, std::int64_t disk_bytes,
                         bool is_link) {
  OpenRunRoot();
  if (open_ == 0) return;
  pending_ += ",\n";
  OpenInfo(name);
  pending_ +=
      ",\"asize\":" + std::to_string(size_bytes) + ",\"dsize\":" + std::to_string(disk_bytes);
  if (is_link) pending_ += ",\"notreg\":true";
  pending_ += '}';
  Drain(false);
}

void NcduExport::EndRun() {
  OpenRunRoot();
  for (; open_ > 0; --open_) pending_ += ']';
  root_done_ = true;
  // Closes the outer array begun in BeginRun, which open_ does not count.
  pending_ += "]\n";
  Drain(true);
}

void NcduExport::Drain(bool all) {
  // Below 65536 pending bytes only EndRun's call passes text on, which keeps calls to out_ few.
  if (pending_.empty() || (!all && pending_.size() < DrainBytes)) return;
  out_(pending_);
  pending_.clear();
}
