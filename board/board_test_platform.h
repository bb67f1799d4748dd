// Test helpers for the unit tests of board mode: a Linux platform that records the calls
// board mode makes and never waits, and a fixture with a BBS of its own in a temporary
// folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board_record.h"
#include "board/scrambler.h"
#include "host/linux_platform.h"
#include "host/tarvo.h"
#include "scan/scan.h"
#include "tests/support/test_support.h"

namespace brix_test {

// The bytes of BoardRecord as they stand.
inline std::string RecordBytes() {
  return std::string(reinterpret_cast<const char*>(&BoardRecord), sizeof BoardRecord);
}

// The Linux layer with Delay recorded instead of waited, and Open, Execute and the report
// output recorded on their way through.
class RecordingPlatform : public LinuxPlatform {
 public:
  void Delay(LONG ticks) override { delays.push_back(ticks); }
  BPTR Open(const char* name, LONG mode) override {
    opened.emplace_back(name);
    return LinuxPlatform::Open(name, mode);
  }
  LONG Execute(const char* command, BPTR input, BPTR output) override {
    executed.emplace_back(command);
    return LinuxPlatform::Execute(command, input, output);
  }
  void WriteOutput(const char* data, std::size_t length) override { written.append(data, length); }

  std::vector<LONG> delays;
  std::vector<std::string> opened;
  std::vector<std::string> executed;
  std::string written;
};

// A BBS in a temporary folder: the devices QX_Brt:, QX_Sys:, QX_Ram:, AREA_001: and
// Work: on folders of the same names, the host library open, and board mode's globals
// as at the start of a run.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lines;
    for (const char* device : {"QX_Brt", "QX_Sys", "QX_Ram", "AREA_001", "Work"}) {
      MakeDirs(dir_ / device);
      lines += std::string(device) + ": \"" + (dir_ / device) + "\"\n";
    }
    setenv("BRIX_ASSIGNS", WriteAssigns(dir_, lines).c_str(), 1);
    platform_ = std::make_unique<RecordingPlatform>();
    previous_ = SetPlatform(platform_.get());
    HostBase = OpenLibrary(TarvoLibraryName, TarvoMinimumVersion);
    ASSERT_NE(HostBase, nullptr);
    std::memset(&BoardRecord, 0, sizeof BoardRecord);
    ScrambleKey[0] = '\0';
  }

  void TearDown() override {
    if (HostBase != nullptr) CloseLibrary(HostBase);
    HostBase = nullptr;
    SetPlatform(previous_);
    platform_.reset();
    unsetenv("BRIX_ASSIGNS");
  }

  // The host path of a place on one of the fixture's devices, such as "AREA_001/00042".
  std::string Host(const std::string& relative) const { return dir_ / relative; }

  // Writes the definition file of board number.
  void WriteBoardFile(int number, const std::string& bytes) const {
    char name[32];
    std::snprintf(name, sizeof name, "QX_Brt/%05d.DAT", number);
    WriteFile(Host(name), bytes);
  }

  RecordingPlatform& platform() { return *platform_; }

 private:
  TempDir dir_;
  std::unique_ptr<RecordingPlatform> platform_;
  Platform* previous_ = nullptr;
};

}  // namespace brix_test
