// The fixture of the Linux layer's tests: a device table and a tree of the test's own, and
// the layer started over them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/linux/linux_platform.h"
#include "tests/support/test_support.h"

namespace linux_layer_test {

namespace fs = std::filesystem;
using brix_test::Exists;
using brix_test::MakeDirs;
using brix_test::MakeSizedFile;
using brix_test::ReadFile;
using brix_test::WriteFile;

using brix_test::ScopedEnv;

// What Examine or ExNext delivered for one object; type 0 when there was none.
struct Entry {
  std::string name;
  LONG type = 0;
  LONG size = 0;
  LONG blocks = 0;
  std::int64_t size64 = 0;
  std::int64_t blocks64 = 0;
};

inline Entry FromFib(const FileInfoBlock& fib) {
  return {fib.fib_FileName,  fib.fib_DirEntryType, fib.fib_Size,
          fib.fib_NumBlocks, fib.fib_Size64,       fib.fib_NumBlocks64};
}

inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

inline bool IsRoot() {
  return geteuid() == 0;
}

// Each test runs the layer over a device table and a tree of its own; RAM: lies in the
// test's directory too.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  // Writes the device table and starts a fresh layer over it.
  void Start(const std::string& table) {
    platform_.reset();
    MakeDirs(dir_ / "run");
    WriteFile(dir_ / "assigns", table);
    platform_ = std::make_unique<LinuxPlatform>();
  }

  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // The line that makes the volume name lead to the host directory relative.
  std::string Volume(const std::string& name, const std::string& relative) const {
    return name + ": \"" + Path(relative) + "\"\n";
  }

  // Lock and Examine of name.
  Entry Look(const std::string& name) {
    BPTR lock = platform_->Lock(name.c_str(), SHARED_LOCK);
    if (lock == 0) return {};
    Entry entry = Examine(lock);
    platform_->UnLock(lock);
    return entry;
  }

  Entry Examine(BPTR lock) {
    FileInfoBlock fib{};
    if (platform_->Examine(lock, &fib) == DOSFALSE) return {};
    return FromFib(fib);
  }

  // Every entry that Examine and ExNext deliver for the locked directory, in walk order.
  std::vector<Entry> Walk(BPTR lock) {
    std::vector<Entry> entries;
    FileInfoBlock fib{};
    if (platform_->Examine(lock, &fib) == DOSFALSE) return entries;
    while (platform_->ExNext(lock, &fib) != DOSFALSE) entries.push_back(FromFib(fib));
    return entries;
  }

  std::vector<Entry> Walk(const std::string& name) {
    BPTR lock = platform_->Lock(name.c_str(), SHARED_LOCK);
    if (lock == 0) return {};
    std::vector<Entry> entries = Walk(lock);
    platform_->UnLock(lock);
    return entries;
  }

  // CreateDir of name: it makes the directory when fault is 0, else it fails with IoErr
  // fault; host, unless nullptr, is the directory that must or must not exist afterwards.
  void ExpectCreateDir(const std::string& name, LONG fault, const char* host) {
    BPTR lock = platform_->CreateDir(name.c_str());
    EXPECT_EQ(lock != 0, fault == 0) << name;
    if (lock == 0 || fault != 0) {
      EXPECT_EQ(platform_->IoErr(), fault) << name;
    }
    if (lock != 0) platform_->UnLock(lock);
    if (host != nullptr) {
      EXPECT_EQ(Exists(Path(host)), fault == 0) << name;
    }
  }

  static std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  static const Entry* Named(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& entry : entries)
      if (entry.name == name) return &entry;
    return nullptr;
  }

  brix_test::TempDir dir_;
  ScopedEnv assigns_{"BRIX_ASSIGNS", dir_ / "assigns"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_ / "run"};
  // The layer's rules are those of the one-thread walk, down to when a descriptor is
  // closed; ParallelWalkTest runs the helpers.
  ScopedEnv threads_{"BRIX_THREADS", "1"};
  std::unique_ptr<LinuxPlatform> platform_;  // last: goes before the environment and tree
};

}  // namespace linux_layer_test
