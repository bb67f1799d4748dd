// Helpers shared by the tests: device tables of the tests' own, runs of the built command
// with exact capture of its standard output, and what the tests of the module loader
// need to know of owners and groups. The plain file helpers are in files.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/files.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRIX_TEST_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer)
#define BRIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BRIX_TEST_THREAD_SANITIZER 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_TEST_ADDRESS_SANITIZER 1
#endif

namespace brix_test {

// Whether this build runs under a sanitizer, whose runtime changes what a few tests can
// see: a sanitizer reserves far more address space than a limit of it leaves, and
// ThreadSanitizer holds a signal back until the thread leaves the system call it is in, so
// a break sent while the command waits in a write to a full pipe is never seen there.
#if defined(BRIX_TEST_THREAD_SANITIZER)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#if defined(BRIX_TEST_ADDRESS_SANITIZER)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The time limit of a run over a chain of a hundred thousand levels: a sanitizer build
// takes several times as long as a plain one, and longer still on a loaded machine. It stays
// below the 300 s that ctest gives each test.
inline constexpr int kDeepChainRunTimeoutMs =
    kUnderThreadSanitizer || kUnderAddressSanitizer ? 280000 : 120000;

// Bytes per block that the platform reports for the volume holding path (statvfs's
// f_frsize, or f_bsize when that is 0).
std::int64_t HostBlockSize(const std::string& path);

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int exit_code = -1;
};

struct RunOptions {
  std::string working_dir;                               // "" keeps the test's own
  std::vector<std::pair<std::string, std::string>> env;  // set, over the inherited ones
  std::vector<std::string> unset;                        // removed from the environment
  std::string binary;                                    // "" is the built brix
  int signal_after_ms = -1;                              // send SIGINT after this long
  bool signal_when_handled = false;  // send SIGINT once the command has its SIGINT handler
  int timeout_ms = 120000;           // then the command is killed and RunBrix throws
  // Standard output is a pipe that is never read, so that the command's writes block
  // once the pipe is full; RunResult::out stays empty.
  bool leave_stdout_unread = false;
  // Standard output goes to this file, opened for writing ("/dev/full", say), instead of a
  // pipe; RunResult::out stays empty. "" keeps the pipe.
  std::string stdout_file;
  // The pipe of standard output is closed at once, as "brix | head" closes it after a few
  // lines, so that every write after that finds no reader; RunResult::out stays empty.
  bool close_stdout_early = false;
  // Standard error goes where standard output goes, as "2>&1" joins them; RunResult::err
  // stays empty.
  bool stderr_to_stdout = false;
  // The command starts with SIGPIPE ignored, as some services start their children;
  // otherwise it starts with SIGPIPE's default action, whatever the tests were given.
  bool sigpipe_ignored = false;
  // Only the last this many bytes of standard output are kept (0: all of it), for runs
  // whose report is too large to hold.
  std::size_t keep_stdout_tail = 0;
  // Limits of the command's process, as the shell's "ulimit -v" (KiB), "ulimit -s" (KiB)
  // and "ulimit -n" set them; 0 keeps the inherited limit.
  long address_space_kb = 0;
  long stack_kb = 0;
  long open_files = 0;
};

// Runs the command with args (argv[0] is added) and waits for it, at most
// options.timeout_ms: a run that takes longer is killed (with anything it started) and
// RunBrix throws std::runtime_error, which fails the test that ran it.
RunResult RunBrix(const std::vector<std::string>& args, const RunOptions& options = {});
// One run of RunUnderLimits: its address-space limit, and whether it ended exactly as the
// reference run did.
struct LimitedRun {
  long address_space_kb = 0;
  bool served = false;
};

// Runs the command with args under each address-space limit of limits_kb and expects
// every run to end as reference (a run without the limit) ended, exactly, or with exit
// code 20, "brix: out of memory" and no more of the report than whole lines of its start;
// never by a signal. A run that the shell or the dynamic loader could not even start
// counts as not served. Gives each limit with its outcome.
std::vector<LimitedRun> RunUnderLimits(const std::vector<std::string>& args, RunOptions options,
                                       const RunResult& reference,
                                       const std::vector<long>& limits_kb);

// Runs another program (a path) with args in the same way, standard input empty; false
// when it did not end within timeout_ms and was killed with anything it started, for a
// test that passes over a tool that hangs. Throws std::runtime_error when it cannot start.
bool RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
                RunResult& result);

// The path of the program name as the shell finds it on PATH (/usr/bin:/bin when PATH is
// not set, an empty entry standing for "."); "" when it is not there.
std::string ProgramOnPath(const std::string& name);

// True when path and every folder above it belong to root or to this user and nobody else
// may change them (a sticky folder of root's excepted): only from such a place is a
// module loaded, so a test of a module copied under $TMPDIR needs it.
bool OnlyOwnersCanChange(const std::string& path);

// A group whose write bit opens a file to other users: one that is not this user's private
// group. (gid_t)-1 when this user cannot give a file such a group (a user in no group but
// its own).
gid_t SharedGroup();
// Gives the object at path the shared group, so that its group's write bit counts as open
// to others; false when that cannot be done here (a test then passes over its case).
bool GiveSharedGroup(const std::string& path);

// The directory of the built host library module, and of one a version too old.
std::string ModuleDir();
std::string OldModuleDir();
// The folder of Amiga disk images made by other programs: $BRIX_FIXTURES when set, else
// the one beside the source tree. May be absent.
std::string FixturesDir();
// The bytes of the fixture image FixturesDir()/adf/name, unpacked when it is packed; empty
// when it is not there.
std::string FixtureImageBytes(const std::string& name);

// Whether a missing fixture image fails a test instead of skipping it: whether
// BRIX_REQUIRE_FIXTURES is set to anything but "" or "0" (CI sets it wherever it has the
// images). Read once, on the first call, which the main of the tests makes before it
// gives them an environment of their own.
bool FixturesRequired();
// What a test that misses its fixture images says: the folder they were looked for in.
std::string MissingFixtures();

// Whether this process runs as root, whom no permission of the file system stops, so that
// a test of a refused permission can check nothing there. Only a test whose name ends in
// "AsUser" may ask, and one that is named otherwise fails here: the test script selects the
// tests by that name to run them once more as an unprivileged user when it runs as root.
bool RunningAsRoot();

// Makes the folder dir/NAME for each name and returns the device-table lines that make
// each name a volume on its folder.
std::string MakeVolumes(const TempDir& dir, const std::vector<std::string>& names);

// The run environment of a test: a device table of the test's own with LIBS: on the
// built module, plus lines the test adds. Written to dir/assigns.
std::string WriteAssigns(const TempDir& dir, const std::string& extra_lines = "");

// Runs brix with args in dir, with the device table WriteAssigns makes of lines.
RunResult RunWithTable(const TempDir& dir, const std::string& lines,
                       const std::vector<std::string>& args);

// The lines of text, each without its newline; a last piece without a newline is left
// out and handed back in rest, when rest is given.
std::vector<std::string_view> SplitLines(std::string_view text, std::string_view* rest = nullptr);

}  // namespace brix_test

// A statement of its own in a test (not in a function of its) that needs fixture images: when found
// is false, the test is skipped with the folder the images were looked for in, or fails when
// FixturesRequired().
#define BRIX_NEED_FIXTURES(found)                                          \
  if (found) {                                                             \
  } else if (::brix_test::FixturesRequired())                              \
    GTEST_FAIL() << ::brix_test::MissingFixtures()                         \
                 << ", and BRIX_REQUIRE_FIXTURES says they must be there"; \
  else                                                                     \
    GTEST_SKIP() << ::brix_test::MissingFixtures()

// A statement of its own in a test (not in a function of its) of a refused permission, which root
// would pass: skips the test as root, saying why (a text such as "root reads every directory"). The
// test's name ends in "AsUser" (see RunningAsRoot).
#define BRIX_SKIP_AS_ROOT(why)         \
  if (!::brix_test::RunningAsRoot()) { \
  } else                               \
    GTEST_SKIP() << (why)
