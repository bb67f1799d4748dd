#include "host/linux/module_loader.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "host/linux/linux_platform.h"
#include "tests/support/test_support.h"

void PrintTo(ModuleRefusal refusal, std::ostream* out) {
  *out << "ModuleRefusal " << static_cast<int>(refusal);
}

namespace {

namespace fs = std::filesystem;
using brix_test::MakeDirs;
using brix_test::ReadFile;
using brix_test::WriteFile;

bool IsRoot() {
  return geteuid() == 0;
}

const std::string& BuiltModule() {
  static const std::string bytes = ReadFile(brix_test::ModuleDir() + "/tarvo.library");
  return bytes;
}

template <typename Field>
Field Read(const std::string& bytes, std::uint64_t offset) {
  Field field{};
  if (offset + sizeof field <= bytes.size())
    std::memcpy(&field, bytes.data() + offset, sizeof field);
  return field;
}

template <typename Field>
void Write(std::string& bytes, std::uint64_t offset, const Field& field) {
  std::memcpy(bytes.data() + offset, &field, sizeof field);
}

// Where the program header of the last PT_LOAD segment of the built module lies.
std::uint64_t LastLoadHeaderOffset() {
  const std::string& bytes = BuiltModule();
  auto header = Read<Elf64_Ehdr>(bytes, 0);
  std::uint64_t last = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    std::uint64_t at = header.e_phoff + std::uint64_t{i} * header.e_phentsize;
    if (Read<Elf64_Phdr>(bytes, at).p_type == PT_LOAD) last = at;
  }
  return last;
}

// Copies of the built module in a tree of the test's own, loaded through LIBS:.
class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BuiltModule().empty());
    if (!brix_test::OnlyOwnersCanChange(dir_.path()))
      GTEST_SKIP() << "the temporary folder lies below a folder that others may change";
  }

  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // Writes bytes as a new file relative (in place of any file there), with mode 0644 for
  // the file and 0755 for every folder on the way; gives the file's folder.
  std::string PlaceModule(const std::string& relative, const std::string& bytes) const {
    std::error_code ignored;
    fs::remove(Path(relative), ignored);
    WriteFile(Path(relative), bytes);
    EXPECT_EQ(chmod(Path(relative).c_str(), 0644), 0);
    for (fs::path folder = fs::path(relative).parent_path(); !folder.empty();
         folder = folder.parent_path())
      EXPECT_EQ(chmod(Path(folder).c_str(), 0755), 0);
    return fs::path(Path(relative)).parent_path();
  }

  std::string CopyModule(const std::string& relative) const {
    return PlaceModule(relative, BuiltModule());
  }

  // The Linux layer with its diagnostics kept.
  class ErrorKeepingPlatform : public LinuxPlatform {
   public:
    void WriteError(const char* data, std::size_t length) override { errors.append(data, length); }
    std::string errors;
  };

  // The version of the module that OpenLibrary loads from folder; 0 when it refuses it,
  // with its diagnostic in errors.
  int LoadedVersion(const std::string& folder, std::string* errors = nullptr) const {
    WriteFile(Path("assigns"), "LIBS: \"" + folder + "\"\n");
    brix_test::ScopedEnv assigns("BRIX_ASSIGNS", Path("assigns"));
    ErrorKeepingPlatform platform;
    Library* library = platform.OpenLibrary("tarvo.library", 19);
    if (errors != nullptr) *errors = platform.errors;
    if (library == nullptr) return 0;
    int version = library->lib_Version;
    platform.CloseLibrary(library);
    return version;
  }

  // Why OpenCheckedModule refuses the module in folder; None when it accepts it.
  static ModuleRefusal Refusal(const std::string& folder) {
    ModuleRefusal refusal = ModuleRefusal::None;
    int dir_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = OpenCheckedModule(dir_fd, "tarvo.library", refusal);
    EXPECT_EQ(fd >= 0, refusal == ModuleRefusal::None);
    if (fd >= 0) close(fd);
    if (dir_fd >= 0) close(dir_fd);
    return refusal;
  }

  // Checks both what OpenCheckedModule tells and what OpenLibrary does and says: the
  // module's host path and the reason on standard error when it refuses it, followed by
  // the folder that is refused (relative to the test's tree) for a refusal of a folder.
  void ExpectRefusal(const std::string& folder, ModuleRefusal expected, const std::string& label,
                     const char* refused_folder = nullptr) {
    EXPECT_EQ(Refusal(folder), expected) << label;
    std::string errors;
    EXPECT_EQ(LoadedVersion(folder, &errors), expected == ModuleRefusal::None ? 19 : 0) << label;
    const std::string module = std::filesystem::canonical(folder).string() + "/tarvo.library";
    const std::string named =
        refused_folder == nullptr
            ? ""
            : ": " + std::filesystem::canonical(Path(refused_folder)).string();
    EXPECT_EQ(errors, expected == ModuleRefusal::None
                          ? ""
                          : "brix: " + module + ": " + ModuleRefusalText(expected) + named + "\n")
        << label;
  }

  brix_test::TempDir dir_;
};

using R = ModuleRefusal;

TEST(ModuleRefusalText, EveryRefusalHasATextOfItsOwn) {
  std::set<std::string> texts;
  for (R refusal :
       {R::None, R::Missing, R::NotRegularFile, R::FileOfAnotherUser, R::FileOpenToOthers,
        R::FolderOfAnotherUser, R::FolderOpenToOthers, R::PathUnknown, R::NotElf, R::WrongClass,
        R::WrongMachine, R::NotSharedObject, R::BadProgramHeaders, R::BadSegment})
    EXPECT_TRUE(texts.insert(ModuleRefusalText(refusal)).second) << ModuleRefusalText(refusal);
}

TEST_F(ModuleLoaderTest, TheBuiltModuleAndACopyOfItLoad) {
  ExpectRefusal(brix_test::ModuleDir(), R::None, "the built module");
  ExpectRefusal(CopyModule("a/b/tarvo.library"), R::None, "a copy");
}

TEST_F(ModuleLoaderTest, OnlyARegularFileCanBeAModule) {
  MakeDirs(Path("missing"));
  MakeDirs(Path("folder/tarvo.library"));
  MakeDirs(Path("fifo"));
  ASSERT_EQ(mkfifo(Path("fifo/tarvo.library").c_str(), 0644), 0);
  for (const char* folder : {"missing", "folder", "fifo"})
    ASSERT_EQ(chmod(Path(folder).c_str(), 0755), 0);
  ExpectRefusal(Path("missing"), R::Missing, "no file");
  ExpectRefusal(Path("folder"), R::NotRegularFile, "a folder");
  ExpectRefusal(Path("fifo"), R::NotRegularFile, "a FIFO, which must not block the open");
}

TEST_F(ModuleLoaderTest, AModuleOthersMayWriteIsRefused) {
  for (mode_t mode : {0600, 0644, 0755, 0444}) {
    std::string folder = CopyModule("m/tarvo.library");
    ASSERT_EQ(chmod(Path("m/tarvo.library").c_str(), mode), 0);
    ExpectRefusal(folder, R::None, "mode " + std::to_string(mode));
  }
  for (mode_t mode : {0664, 0646, 0666, 0620}) {
    std::string folder = CopyModule("m/tarvo.library");
    ASSERT_EQ(chmod(Path("m/tarvo.library").c_str(), mode), 0);
    if ((mode & S_IWGRP) != 0 && !brix_test::GiveSharedGroup(Path("m/tarvo.library"))) continue;
    ExpectRefusal(folder, R::FileOpenToOthers, "mode " + std::to_string(mode));
  }
}

// Where every user has a group of their own (umask 002), the owner's files and folders are
// writable by that group, which holds nobody else.
TEST_F(ModuleLoaderTest, TheOwnersPrivateGroupMayWrite) {
  if (!IsPrivateGroup(getegid(), geteuid()))
    GTEST_SKIP() << "the group of this user is no private group";
  std::string folder = CopyModule("a/b/tarvo.library");
  for (const char* name : {"a/b/tarvo.library", "a/b", "a", ""})
    ASSERT_EQ(chown(Path(name).c_str(), static_cast<uid_t>(-1), getegid()), 0) << name;
  ASSERT_EQ(chmod(Path("a/b/tarvo.library").c_str(), 0664), 0);
  for (const char* name : {"a/b", "a", ""}) ASSERT_EQ(chmod(Path(name).c_str(), 0775), 0);
  ExpectRefusal(folder, R::None, "file 0664 and folders 0775 of the owner's private group");
  if (!brix_test::GiveSharedGroup(Path("a"))) return;
  ExpectRefusal(folder, R::FolderOpenToOthers, "a folder 0775 of a shared group", "a");
  ASSERT_EQ(chmod(Path("a").c_str(), 0755), 0);
}

// Whoever may rename a folder above the module can put a module of their own in its place.
TEST_F(ModuleLoaderTest, EveryFolderAboveTheModuleMustBeClosedToOthers) {
  const struct {
    const char* folder;  // relative to the test's tree; "" for the tree itself
    mode_t mode;
    ModuleRefusal refusal;
  } cases[] = {
      {"", 0700, R::None},
      {"", 0755, R::None},
      {"", 0775, R::FolderOpenToOthers},
      {"", 0757, R::FolderOpenToOthers},
      {"a", 0711, R::None},
      {"a", 0770, R::FolderOpenToOthers},
      {"a", 0777, R::FolderOpenToOthers},
      {"a/b", 0775, R::FolderOpenToOthers},
      {"a/b/c", 0755, R::None},
      {"a/b/c", 0707, R::FolderOpenToOthers},
  };
  for (const auto& c : cases) {
    std::string folder = CopyModule("a/b/c/tarvo.library");
    if ((c.mode & S_IWGRP) != 0 && !brix_test::GiveSharedGroup(Path(c.folder))) continue;
    ASSERT_EQ(chmod(Path(c.folder).c_str(), c.mode), 0);
    ExpectRefusal(folder, c.refusal, "\"" + std::string(c.folder) + "\" " + std::to_string(c.mode),
                  c.refusal == R::None ? nullptr : c.folder);
    ASSERT_EQ(chmod(Path(c.folder).c_str(), 0755), 0);
  }
}

// A symbolic link leads to the file that is really loaded: its folders are the ones that
// count, and the folder that holds the link must be closed to others as well.
TEST_F(ModuleLoaderTest, AModuleThroughASymbolicLinkIsJudgedByItsTarget) {
  CopyModule("shut/tarvo.library");
  CopyModule("open/tarvo.library");
  ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
  for (const char* folder : {"to-shut", "to-open", "open-link", "chain"}) MakeDirs(Path(folder));
  ASSERT_EQ(symlink("../shut/tarvo.library", Path("to-shut/tarvo.library").c_str()), 0);
  ASSERT_EQ(symlink("../open/tarvo.library", Path("to-open/tarvo.library").c_str()), 0);
  ASSERT_EQ(symlink("../shut/tarvo.library", Path("open-link/tarvo.library").c_str()), 0);
  ASSERT_EQ(symlink("../to-open/tarvo.library", Path("chain/tarvo.library").c_str()), 0);
  ASSERT_EQ(symlink("open", Path("open-folder").c_str()), 0);
  for (const char* folder : {"to-shut", "to-open", "chain"})
    ASSERT_EQ(chmod(Path(folder).c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("open-link").c_str(), 0777), 0);

  ExpectRefusal(Path("to-shut"), R::None, "to a closed folder");
  ExpectRefusal(Path("to-open"), R::FolderOpenToOthers, "to an open folder", "open");
  ExpectRefusal(Path("chain"), R::FolderOpenToOthers, "through two links to an open folder",
                "open");
  ExpectRefusal(Path("open-link"), R::FolderOpenToOthers, "a link in an open folder", "open-link");
  ExpectRefusal(Path("open-folder"), R::FolderOpenToOthers, "a link to an open folder", "open");
}

// A sticky folder of root's is as /tmp: anyone may add an entry, nobody may replace
// another's. A sticky folder of anyone else's gives its owner the run of it.
TEST_F(ModuleLoaderTest, OnlyAStickyFolderOfRootsMayBeOpenToOthers) {
  std::string folder = CopyModule("sticky/tarvo.library");
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  ExpectRefusal(folder, IsRoot() ? R::None : R::FolderOpenToOthers, "owned by this user",
                IsRoot() ? nullptr : "sticky");
  if (!IsRoot()) return;
  ASSERT_EQ(chmod(folder.c_str(), 01775), 0);
  ExpectRefusal(folder, R::None, "open to root's group");
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  ExpectRefusal(folder, R::FolderOfAnotherUser, "owned by another user", "sticky");
}

TEST_F(ModuleLoaderTest, AModuleOrAFolderOfAnotherUserIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give a file away";
  const struct {
    const char* owned;  // what belongs to another user or group, relative to the tree
    uid_t uid;
    gid_t gid;
    ModuleRefusal refusal;
  } cases[] = {
      {"a/b/tarvo.library", 65534, 65534, R::FileOfAnotherUser},
      {"a/b", 65534, 65534, R::FolderOfAnotherUser},
      {"a", 65534, 0, R::FolderOfAnotherUser},
      {"a/b/tarvo.library", 0, 65534, R::None},  // a group that may not write
      {"a", 0, 65534, R::None},
  };
  for (const auto& c : cases) {
    std::string folder = CopyModule("a/b/tarvo.library");
    ASSERT_EQ(chown(Path(c.owned).c_str(), c.uid, c.gid), 0);
    ExpectRefusal(folder, c.refusal,
                  std::string(c.owned) + " " + std::to_string(c.uid) + ":" + std::to_string(c.gid),
                  c.refusal == R::FolderOfAnotherUser ? c.owned : nullptr);
    ASSERT_EQ(chown(Path(c.owned).c_str(), 0, 0), 0);
  }
}

// The folders are those where the open file lies now; a file removed since it was
// opened is refused even when a file of the name the kernel gives it is there.
TEST_F(ModuleLoaderTest, TheFoldersAreThoseOfTheOpenFile) {
  CopyModule("first/tarvo.library");
  CopyModule("moved/x");
  CopyModule("open/x");
  ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
  auto open_module = [&] {
    return open(Path("first/tarvo.library").c_str(), O_RDONLY | O_CLOEXEC);
  };

  int fd = open_module();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::None);
  ASSERT_EQ(rename(Path("first/tarvo.library").c_str(), Path("moved/tarvo.library").c_str()), 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::None) << "moved to another closed folder";
  ASSERT_EQ(rename(Path("moved/tarvo.library").c_str(), Path("open/tarvo.library").c_str()), 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::FolderOpenToOthers) << "moved to an open folder";
  ASSERT_EQ(rename(Path("open/tarvo.library").c_str(), Path("moved/tarvo.library").c_str()), 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::None) << "moved back";
  ASSERT_EQ(unlink(Path("moved/tarvo.library").c_str()), 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::PathUnknown) << "removed";
  close(fd);

  CopyModule("first/tarvo.library");
  fd = open_module();
  ASSERT_GE(fd, 0);
  std::string deleted_name = Path("first/tarvo.library (deleted)");
  ASSERT_EQ(rename(Path("moved/x").c_str(), deleted_name.c_str()), 0);
  ASSERT_EQ(unlink(Path("first/tarvo.library").c_str()), 0);
  EXPECT_EQ(CheckModuleFolders(fd), R::PathUnknown) << "another file under the name read back";
  close(fd);
}

// The loader of the C library maps a segment that lies past the end of the file and the
// process dies of SIGBUS when it touches it; such a file is refused before it is loaded.
TEST_F(ModuleLoaderTest, ATruncatedModuleIsRefused) {
  const std::string& bytes = BuiltModule();
  auto header = Read<Elf64_Ehdr>(bytes, 0);
  auto last_load = Read<Elf64_Phdr>(bytes, LastLoadHeaderOffset());
  ASSERT_EQ(last_load.p_type, PT_LOAD);
  const std::uint64_t last_load_end = last_load.p_offset + last_load.p_filesz;
  const struct {
    const char* label;
    std::uint64_t length;
    ModuleRefusal refusal;
  } cases[] = {
      {"empty", 0, R::NotElf},
      {"10 bytes", 10, R::NotElf},
      {"one byte short of an ELF header", sizeof(Elf64_Ehdr) - 1, R::NotElf},
      {"the ELF header alone", sizeof(Elf64_Ehdr), R::BadProgramHeaders},
      {"inside the program headers", header.e_phoff + 2 * std::uint64_t{header.e_phentsize} + 5,
       R::BadProgramHeaders},
      {"at the start of the last segment", last_load.p_offset + 1, R::BadSegment},
      {"just before the end of the last segment", last_load_end - 1, R::BadSegment},
  };
  for (const auto& c : cases)
    ExpectRefusal(PlaceModule("cut/tarvo.library", bytes.substr(0, c.length)), c.refusal, c.label);

  // Only the segments must lie in the file; what follows them (the section headers) is not
  // the loader's business.
  PlaceModule("whole-segments/tarvo.library", bytes.substr(0, last_load_end));
  int fd = open(Path("whole-segments/tarvo.library").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CheckModuleImage(fd), R::None);
  close(fd);
}

// Headers that promise more than the file holds, or code for another machine.
TEST_F(ModuleLoaderTest, AModuleWithBrokenHeadersIsRefused) {
  const std::uint64_t size = BuiltModule().size();
  const std::uint64_t last_load = LastLoadHeaderOffset();
  auto in_header = [](std::function<void(Elf64_Ehdr&)> change) {
    return [change](std::string& bytes) {
      auto header = Read<Elf64_Ehdr>(bytes, 0);
      change(header);
      Write(bytes, 0, header);
    };
  };
  auto in_last_load = [last_load](std::function<void(Elf64_Phdr&)> change) {
    return [change, last_load](std::string& bytes) {
      auto segment = Read<Elf64_Phdr>(bytes, last_load);
      change(segment);
      Write(bytes, last_load, segment);
    };
  };
  auto no_loads = [](std::string& bytes) {
    auto header = Read<Elf64_Ehdr>(bytes, 0);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      std::uint64_t at = header.e_phoff + std::uint64_t{i} * header.e_phentsize;
      auto segment = Read<Elf64_Phdr>(bytes, at);
      if (segment.p_type == PT_LOAD) segment.p_type = PT_NULL;
      Write(bytes, at, segment);
    }
  };
  const struct {
    const char* label;
    std::function<void(std::string&)> change;
    ModuleRefusal refusal;
  } cases[] = {
      {"program headers past the end", in_header([&](Elf64_Ehdr& h) { h.e_phoff = size; }),
       R::BadProgramHeaders},
      {"program headers that wrap around",
       in_header([](Elf64_Ehdr& h) { h.e_phoff = UINT64_MAX - 8; }), R::BadProgramHeaders},
      {"more program headers than the file holds",
       in_header([](Elf64_Ehdr& h) { h.e_phnum = 0xffff; }), R::BadProgramHeaders},
      {"program headers of another size", in_header([](Elf64_Ehdr& h) { h.e_phentsize = 32; }),
       R::BadProgramHeaders},
      {"no program headers", in_header([](Elf64_Ehdr& h) { h.e_phnum = 0; }), R::BadProgramHeaders},
      {"no ELF magic", in_header([](Elf64_Ehdr& h) { h.e_ident[EI_MAG1] = 'X'; }), R::NotElf},
      {"an unknown ELF version", in_header([](Elf64_Ehdr& h) { h.e_version = 2; }), R::NotElf},
      {"32-bit class", in_header([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }),
       R::WrongClass},
      {"big-endian", in_header([](Elf64_Ehdr& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }),
       R::WrongClass},
      {"another machine", in_header([](Elf64_Ehdr& h) { h.e_machine = EM_AARCH64; }),
       R::WrongMachine},
      {"an object file", in_header([](Elf64_Ehdr& h) { h.e_type = ET_REL; }), R::NotSharedObject},
      {"segment past the end", in_last_load([&](Elf64_Phdr& p) { p.p_offset = size; }),
       R::BadSegment},
      {"segment longer than the file",
       in_last_load([&](Elf64_Phdr& p) { p.p_filesz = size - p.p_offset + 1; }), R::BadSegment},
      {"segment that wraps around",
       in_last_load([](Elf64_Phdr& p) { p.p_offset = UINT64_MAX - 0xf; }), R::BadSegment},
      {"segment larger in the file than in memory",
       in_last_load([](Elf64_Phdr& p) { p.p_memsz = p.p_filesz - 1; }), R::BadSegment},
      {"no loadable segment", no_loads, R::BadSegment},
  };
  for (const auto& c : cases) {
    std::string bytes = BuiltModule();
    c.change(bytes);
    ExpectRefusal(PlaceModule("broken/tarvo.library", bytes), c.refusal, c.label);
  }
}

// The module is opened beneath the root of LIBS:'s volume: a link there that leads out is
// followed only when it belongs to this user or to root, who could have put the module
// where it points; another user's is refused before the module is looked at.
TEST_F(ModuleLoaderTest, AnotherUsersLinkOutOfLibsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a link to another user";
  CopyModule("shut/tarvo.library");
  MakeDirs(Path("foreign"));
  ASSERT_EQ(chmod(Path("foreign").c_str(), 0755), 0);
  const std::string link = Path("foreign/tarvo.library");
  ASSERT_EQ(symlink(Path("shut/tarvo.library").c_str(), link.c_str()), 0);
  EXPECT_EQ(LoadedVersion(Path("foreign")), 19);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  std::string errors;
  EXPECT_EQ(LoadedVersion(Path("foreign"), &errors), 0);
  EXPECT_EQ(errors, "brix: LIBS:tarvo.library: not of the required type\n");
}

}  // namespace
