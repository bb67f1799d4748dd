// Fixtures for the unit tests of board mode: a BBS in a temporary folder served by the
// Linux layer, for tests whose point is the real file system, and a BBS on the fake
// platform, for tests whose point is the sequence of calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/board_record.h"
#include "board/scrambler.h"
#include "host/linux/linux_platform.h"
#include "host/tarvo.h"
#include "tests/support/board_files.h"
#include "tests/support/fake_platform.h"
#include "tests/support/scoped_platform.h"
#include "tests/support/test_support.h"

namespace brix_test {

// The bytes of BoardRecord as they stand.
inline std::string RecordBytes() {
  return std::string(reinterpret_cast<const char*>(&BoardRecord), sizeof BoardRecord);
}

// Board mode's globals as at the start of a run.
inline void ResetBoardGlobals() {
  std::memset(&BoardRecord, 0, sizeof BoardRecord);
  ScrambleKey[0] = '\0';
}

// The name of the definition file of board number, as board mode forms it.
inline std::string BoardFileName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "QX_Brt:%05d.DAT", number);
  return name;
}

// The Linux layer with Delay recorded instead of waited, Open recorded on its way
// through, and the report output and the diagnostics kept.
class RecordingPlatform : public LinuxPlatform {
 public:
  void Delay(LONG ticks) override { delays.push_back(ticks); }
  BPTR Open(const char* name, LONG mode) override {
    opened.emplace_back(name);
    return LinuxPlatform::Open(name, mode);
  }
  void WriteOutput(const char* data, std::size_t length) override { written.append(data, length); }
  void WriteError(const char* data, std::size_t length) override { errors.append(data, length); }

  std::vector<LONG> delays;
  std::vector<std::string> opened;
  std::string written;
  std::string errors;
};

// A BBS in a temporary folder: the devices of BbsVolumes on folders of the same names,
// the host library open, and board mode's globals as at the start of a run.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assigns_.emplace("BRIX_ASSIGNS", WriteAssigns(dir_, MakeVolumes(dir_, BbsVolumes)));
    platform_.emplace();
    installed_.emplace(*platform_);
    host_.emplace();
    ASSERT_NE(HostBase, nullptr);
    ResetBoardGlobals();
  }

  void TearDown() override {
    host_.reset();
    installed_.reset();
    platform_.reset();
    assigns_.reset();
  }

  // The host path of a place on one of the fixture's devices, such as "AREA_001/00042".
  std::string Host(const std::string& relative) const { return dir_ / relative; }

  // Writes the definition file of board number.
  void WriteBoardFile(int number, const std::string& bytes) const {
    WriteFile(Host("QX_Brt/" + BoardFileName(number).substr(7)), bytes);
  }

  RecordingPlatform& platform() { return *platform_; }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> assigns_;
  std::optional<RecordingPlatform> platform_;
  std::optional<ScopedPlatform> installed_;
  std::optional<ScopedHostBase> host_;
};

// A BBS on the fake platform: the volumes of BbsVolumes, Work: with 1024 bytes per block
// and the others with 512, the host library open, and board mode's globals as at the start
// of a run.
class FakeBbs : public FakeRun {
 public:
  static constexpr LONG WorkBlockSize = 1024;
  static constexpr LONG AreaBlockSize = 512;

  FakeBbs() {
    for (const std::string& volume : BbsVolumes)
      fake.AddVolume(volume + ":", volume == "Work" ? WorkBlockSize : AreaBlockSize);
    ResetBoardGlobals();
  }

  void WriteBoardFile(int number, const std::string& bytes) {
    fake.AddTextFile(BoardFileName(number), bytes);
  }
};

}  // namespace brix_test
