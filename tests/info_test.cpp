// brix-info end to end: the listing of a table with host folders, a disk image with a
// partition table, bare images of other formats, an imported emulator configuration with a
// read-only drive, assigns, a volume that is not there and a line that cannot be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/format_images.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

RunResult RunInfo(const TempDir& dir, const std::vector<std::string>& args = {}) {
  RunOptions options;
  options.binary = BRIX_INFO_BINARY;
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", dir / "assigns"}, {"XDG_RUNTIME_DIR", dir / "run"}};
  return RunBrix(args, options);
}

// A hard disk of two partitions: DH0 with FFS, volume System, and DH1 with OFS on blocks
// of 1024 bytes, volume Data.
std::string TwoPartitionDisk() {
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions dh0;
  dh0.drive_name = "DH0";
  dh0.low_cyl = 2;
  dh0.high_cyl = 31;
  AmigaVolumeOptions system;
  system.volume_name = "System";
  disk.AddPartition(dh0, system).AddFile("c/Info", 3000);
  AmigaPartitionOptions dh1;
  dh1.drive_name = "DH1";
  dh1.sectors_per_block = 2;
  dh1.low_cyl = 32;
  dh1.high_cyl = 63;
  AmigaVolumeOptions data;
  data.fast_file_system = false;
  data.volume_name = "Data";
  disk.AddPartition(dh1, data).AddFile("x", 2500);
  return disk.Bytes();
}

// One volume line of the listing, split at its blanks: the unit, the seven columns of
// figures, status and type, and the source as the rest of the line.
struct VolumeLine {
  std::string unit, size, used, free, full, block, status, type, source;
};

std::map<std::string, VolumeLine> VolumeLines(const std::string& listing) {
  std::map<std::string, VolumeLine> volumes;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line) && line.rfind("Unit ", 0) != 0) {
  }
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream fields(line);
    VolumeLine volume;
    fields >> volume.unit >> volume.size >> volume.used >> volume.free >> volume.full >>
        volume.block >> volume.status >> volume.type >> std::ws;
    std::getline(fields, volume.source);
    volumes[volume.unit] = volume;
  }
  return volumes;
}

// The lines from the head of the names and assigns to the end of the listing.
std::string NamesAndProblems(const std::string& listing) {
  std::size_t head = listing.find("\nName ");
  return head == std::string::npos ? "" : listing.substr(head + 1);
}

std::string NameLine(const std::string& name, const std::string& target,
                     const std::string& source) {
  std::string line = name + std::string(name.size() < 16 ? 16 - name.size() : 1, ' ');
  line += target + std::string(target.size() < 23 ? 24 - target.size() : 1, ' ');
  return line + source + "\n";
}

TEST(BrixInfo, ListsEveryVolumeNameAndAssignWithItsSourceAndTheTablesProblems) {
  TempDir dir;
  MakeDirs(dir / "work/QX/Sys");
  MakeDirs(dir / "locked");
  MakeDirs(dir / "run");
  WriteImageFile(dir / "disk.hdf", TwoPartitionDisk());
  const std::vector<ImageObject> objects = {ImageObject::Data("readme", 700)};
  WriteImageFile(dir / "pfs.hdf", BareImage(ImageFormat::Pfs3, "PfsVol", objects));
  WriteImageFile(dir / "sfs.hdf", BareImage(ImageFormat::Sfs, "SfsVol", objects));
  WriteFile(dir / "emu/a500.uae", "filesystem2=ro,DH5:Locked:" + dir / "locked" + ",0\n");
  WriteFile(dir / "assigns",
            "Work: work\n"
            "Img: disk.hdf\n"
            "Pfs: pfs.hdf\n"
            "Sfs: sfs.hdf\n"
            "Import emu/a500.uae\n"
            "Assign QX_Sys: Work:QX/Sys\n"
            "Assign Mail: QX_Sys:Mail\n"
            "Broken:\n"
            "Gone: gone\n");
  const RunResult run = RunInfo(dir);
  EXPECT_EQ(run.exit_code, 5);  // the table has a problem
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "Device table: " + dir / "assigns" + "\n");
  EXPECT_NE(run.out.find("\nUnit               Size    Used    Free Full Block Status     "
                         "Type  Source\n"),
            std::string::npos)
      << run.out;

  const std::string table = dir / "assigns";
  const std::string host_block = std::to_string(HostBlockSize(dir.path()));
  const struct {
    std::string unit, size, block, status, type, source;
  } expected[] = {
      {"Work:", "", host_block, "Read/Write", "host", table + ":1 folder " + dir / "work"},
      // 30 cylinders of 32 blocks of 512 bytes, the 2 boot blocks not counted.
      {"Img:", "479K", "512", "Read-Only", "DOS\\1",
       table + ":2 image " + dir / "disk.hdf" + " partition DH0"},
      // 32 cylinders of 16 blocks of 1024 bytes but the 2 boot blocks, 1000 bytes of data in
      // each.
      {"DH1:", "498K", "1000", "Read-Only", "DOS\\0",
       table + ":2 image " + dir / "disk.hdf" + " partition DH1"},
      // A bare volume is of the type its boot block names: PFS\1 is what PFS3 writes there.
      {"Pfs:", "", "512", "Read-Only", "PFS\\1", table + ":3 image " + dir / "pfs.hdf"},
      {"Sfs:", "", "512", "Read-Only", "SFS\\0", table + ":4 image " + dir / "sfs.hdf"},
      {"DH5:", "", host_block, "Read-Only", "host", "emu/a500.uae:1 folder " + dir / "locked"},
      {"Gone:", "-", "-", "Missing", "-", table + ":9 folder " + dir / "gone"},
      {"RAM:", "", host_block, "Read/Write", "host", "built-in folder " + dir / "run/brix-ram"},
  };
  const std::map<std::string, VolumeLine> volumes = VolumeLines(run.out);
  for (const auto& want : expected) {
    SCOPED_TRACE(want.unit);
    auto found = volumes.find(want.unit);
    ASSERT_NE(found, volumes.end()) << run.out;
    const VolumeLine& got = found->second;
    if (!want.size.empty()) {
      EXPECT_EQ(got.size, want.size);
    }
    EXPECT_EQ(got.block, want.block);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.source, want.source);
    if (want.status != "Missing") {
      EXPECT_NE(got.full.find('%'), std::string::npos);
    }
  }
  EXPECT_EQ(volumes.count("LIBS:"), 1u) << run.out;
  EXPECT_EQ(volumes.size(), std::size(expected) + 1) << run.out;

  EXPECT_EQ(NamesAndProblems(run.out),
            NameLine("Name", "Target", "Source") +
                NameLine("Locked:", "DH5:", "emu/a500.uae:1 volume") +
                NameLine("DH0:", "Img:", table + ":2 volume") +
                NameLine("System:", "Img:", table + ":2 volume") +
                NameLine("Data:", "DH1:", table + ":2 volume") +
                NameLine("PfsVol:", "Pfs:", table + ":3 volume") +
                NameLine("SfsVol:", "Sfs:", table + ":4 volume") +
                NameLine("QX_Sys:", "Work:QX/Sys", table + ":6 assign") +
                NameLine("Mail:", "Work:QX/Sys/Mail", table + ":7 assign") +
                "\nProblems\n"
                "brix: " +
                table + ":8: no target for Broken:\n");
}

TEST(BrixInfo, EndsWithItsCodeAndWritesNothingOfTheTableToStandardError) {
  TempDir dir;
  MakeDirs(dir / "work");
  const struct {
    const char* name;
    const char* table;  // nullptr: no table file
    std::vector<std::string> args;
    int exit_code;
    std::string out_holds;
    std::string err;
  } cases[] = {
      {"a sound table", "Work: work\n", {}, 0, "\nWork: ", ""},
      {"a table file that is not there",
       nullptr,
       {},
       5,
       "Device table: none, built-in names only\n",
       ""},
      {"an argument",
       "Work: work\n",
       {"Work:"},
       20,
       "",
       "brix-info: Work:: unknown argument; brix-info takes none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "assigns");
    if (c.table != nullptr) WriteFile(dir / "assigns", c.table);
    const RunResult run = RunInfo(dir, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    if (c.out_holds.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.out_holds), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find("\nProblems\n") != std::string::npos, c.exit_code == 5) << run.out;
  }
}

}  // namespace
}  // namespace brix_test
