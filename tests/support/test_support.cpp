#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/images/image_source.h"
#include "host/linux/module_loader.h"

extern char** environ;

namespace brix_test {

namespace fs = std::filesystem;

// Gives 0 when the path cannot be queried. f_bsize stands in where the file system reports no
// fragment size.
std::int64_t HostBlockSize(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
}

namespace {

// A variable that options.env sets is first dropped from the inherited ones, so that it does not
// appear twice. A name in both unset and env ends up set, because env is appended last.
std::vector<std::string> BuildEnvironment(const RunOptions& options) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string key = text.substr(0, text.find('='));
    bool drop = false;
    for (const auto& name : options.unset) drop = drop || name == key;
    for (const auto& [name, value] : options.env) drop = drop || name == key;
    if (!drop) result.push_back(text);
  }
  for (const auto& [name, value] : options.env) result.push_back(name + "=" + value);
  return result;
}

// Waits until the process pid catches SIGINT, as its status in /proc shows; false when it
// ends, or does not get there within ten seconds.
bool WaitForSigintHandler(pid_t pid) {
  // The wait matters because a SIGINT sent before the handler is installed would have its default
  // action and end the process.
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      // A child that has ended stays in /proc as a zombie until it is reaped, so without this
      // check the loop would run for the full ten seconds.
      if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      // The mask is hexadecimal with signal n at bit n - 1. SIGINT is 2, so a mask of 4002 has its
      // bit set.
      if ((caught >> (SIGINT - 1)) & 1) return true;
    }
  }
  return false;
}

// The pointers lead into texts, which must outlive them and stay unchanged. The null at the end is
// the terminator that posix_spawn expects of both vectors.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The argument vector of the run: the command itself, or a shell that sets the limits
// of options and then becomes the command (its arguments passed through untouched).
std::vector<std::string> CommandLine(const std::string& binary,
                                     const std::vector<std::string>& args,
                                     const RunOptions& options) {
  std::string script;
  const std::pair<char, long> limits[] = {
      {'v', options.address_space_kb}, {'s', options.stack_kb}, {'n', options.open_files}};
  // A limit of zero or less is not set. An open_files of 64 adds "ulimit -n 64 && ", so the
  // command does not start when the limit is refused.
  for (const auto& [flag, value] : limits)
    if (value > 0) script += std::string("ulimit -") + flag + " " + std::to_string(value) + " && ";
  std::vector<std::string> texts;
  // The binary becomes $0 and its arguments "$@", so no quoting is needed. exec keeps the process
  // id, so signals sent to the child reach the command and not a shell.
  if (!script.empty()) texts = {"/bin/sh", "-c", script + "exec \"$0\" \"$@\""};
  texts.push_back(binary);
  texts.insert(texts.end(), args.begin(), args.end());
  return texts;
}

using Clock = std::chrono::steady_clock;

// Never negative, since poll would take a negative timeout as no limit at all. A rest below one
// millisecond counts as 0, that is as reached.
int MillisecondsUntil(Clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// Reads the child's output pipes until both are closed, sending SIGINT when asked;
// false when the deadline came first.
bool ReadOutput(pollfd (&fds)[2], pid_t pid, const RunOptions& options, Clock::time_point start,
                Clock::time_point deadline, RunResult& result) {
  // A negative signal_after_ms asks for no signal, so it is treated as already sent.
  bool signalled = options.signal_after_ms < 0;
  auto signal_at = start + std::chrono::milliseconds(std::max(0, options.signal_after_ms));
  // Kept apart because fds[0].fd turns to -1 once the pipe is closed, and the output still has to
  // be told from the error text.
  const int out_fd = fds[0].fd;
  // A pipe ends only when every process holding its write end has closed it, so something the
  // child started can keep this loop going until the deadline.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!signalled && MillisecondsUntil(signal_at) == 0) {
      kill(pid, SIGINT);
      signalled = true;
    }
    if (MillisecondsUntil(deadline) == 0) return false;
    int timeout = MillisecondsUntil(deadline);
    if (!signalled) timeout = std::min(timeout, MillisecondsUntil(signal_at));
    // An interrupted poll just starts the next turn, which computes the times anew. poll skips
    // entries whose descriptor is negative, so a closed pipe needs no other handling.
    if (poll(fds, 2, timeout) < 0) continue;
    for (auto& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        fd.fd = -1;
        continue;
      }
      std::string& text = fd.fd == out_fd ? result.out : result.err;
      text.append(buffer, static_cast<size_t>(got));
      // Trimming only past twice the tail keeps the cost low: with a tail of 1000 bytes the text
      // is cut back to 1000 once it exceeds 2000, not at each read. RunWithin makes the final cut.
      if (fd.fd == out_fd && options.keep_stdout_tail > 0 &&
          text.size() > 2 * options.keep_stdout_tail)
        text.erase(0, text.size() - options.keep_stdout_tail);
    }
  }
  return true;
}

// Waits for the child to end, at most until the deadline; false when it did not.
bool WaitForExit(pid_t pid, Clock::time_point deadline, int& status) {
  // waitpid has no timeout of its own, so the child is polled about every millisecond. The
  // deadline is checked after the poll, so a child that has just ended still counts as ended.
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;
    if (MillisecondsUntil(deadline) == 0) return false;
    usleep(1000);
  }
}

// Runs binary as RunBrix describes; false when it overstayed options.timeout_ms and was
// killed with everything it started.
bool RunWithin(const std::string& binary, const std::vector<std::string>& args,
               const RunOptions& options, RunResult& result) {
  std::vector<std::string> argv_texts = CommandLine(binary, args, options);
  std::vector<std::string> env_texts = BuildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.stderr_to_stdout)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  // A group of its own, so that a run that overstays is killed with all it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // An ignored signal stays ignored across exec: the child gets SIGPIPE ignored when this
  // process ignores it for the length of the spawn, and its default action otherwise.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  short flags = POSIX_SPAWN_SETPGROUP;
  if (!options.sigpipe_ignored) {
    flags |= POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  }
  posix_spawnattr_setflags(&attributes, flags);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  if (options.sigpipe_ignored) sigaction(SIGPIPE, &ignore, &before);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  if (options.sigpipe_ignored) sigaction(SIGPIPE, &before, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.close_stdout_early) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
  }

  result = RunResult{};
  if (options.signal_when_handled && WaitForSigintHandler(pid)) kill(pid, SIGINT);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(options.timeout_ms);
  pollfd fds[2] = {{options.leave_stdout_unread ? -1 : out_pipe[0], POLLIN, 0},
                   {err_pipe[0], POLLIN, 0}};
  int status = 0;
  bool ended =
      ReadOutput(fds, pid, options, start, deadline, result) && WaitForExit(pid, deadline, status);
  for (const auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  if (options.leave_stdout_unread && out_pipe[0] >= 0) close(out_pipe[0]);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  if (options.keep_stdout_tail > 0 && result.out.size() > options.keep_stdout_tail)
    result.out.erase(0, result.out.size() - options.keep_stdout_tail);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace

RunResult RunBrix(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string binary = options.binary.empty() ? BRIX_BINARY : options.binary;
  RunResult result;
  if (!RunWithin(binary, args, options, result))
    throw std::runtime_error(binary + " did not end within " + std::to_string(options.timeout_ms) +
                             " ms and was killed");
  return result;
}

// On false, result holds the output gathered up to the deadline, and its exit code was not set
// from the run.
bool RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
                RunResult& result) {
  RunOptions options;
  options.timeout_ms = timeout_ms;
  return RunWithin(program, args, options, result);
}

std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty item in PATH means the current directory: "/usr/bin::/bin" also tries "./" and the
    // name.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool OnlyOwnersCanChange(const std::string& path) {
  std::error_code error;
  // Resolving links first makes each parent_path below a real parent folder.
  fs::path folder = fs::canonical(path, error);
  if (error) return false;
  // Every folder up to and including the root is checked, because whoever can write to a parent
  // can rename what lies in it.
  for (;;) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    bool open = (st.st_mode & S_IWOTH) != 0 ||
                ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid, st.st_uid));
    // A folder open to others passes only when root owns it and it has the sticky bit, as /tmp
    // with mode 1777 does: there, others cannot rename or remove entries they do not own.
    if (open && !((st.st_mode & S_ISVTX) != 0 && st.st_uid == 0)) return false;
    if (folder == folder.root_path()) return true;
    folder = folder.parent_path();
  }
}

gid_t SharedGroup() {
  if (geteuid() == 0) return 65534;  // root may give a file any group, even one not named
  // getgroups need not include the effective group, so that one is put in first.
  std::vector<gid_t> groups{getegid()};
  int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    count = getgroups(count, more.data());
    if (count > 0) groups.insert(groups.end(), more.begin(), more.begin() + count);
  }
  for (gid_t group : groups)
    if (!IsPrivateGroup(group, geteuid())) return group;
  return static_cast<gid_t>(-1);
}

bool GiveSharedGroup(const std::string& path) {
  gid_t group = SharedGroup();
  // A group of -1 would make chown change nothing and still succeed, so it is ruled out first. The
  // owner given as -1 stays as it is.
  return group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
}

std::string ModuleDir() {
  return BRIX_MODULE_DIR;
}
std::string OldModuleDir() {
  return BRIX_OLD_MODULE_DIR;
}
std::string FixturesDir() {
  const char* chosen = std::getenv("BRIX_FIXTURES");
  // An empty BRIX_FIXTURES counts as unset.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return BRIX_FIXTURES_DIR;
}

// An empty result means that the image could not be opened or not read in full; the reason is
// dropped.
std::string FixtureImageBytes(const std::string& name) {
  std::string problem;
  auto image = ImageSource::Open(FixturesDir() + "/adf/" + name, problem);
  if (image == nullptr) return "";
  std::string bytes(image->Size(), '\0');
  if (!image->Read(0, bytes.data(), bytes.size())) return "";
  return bytes;
}

bool FixturesRequired() {
  static const bool required = [] {
    const char* value = std::getenv("BRIX_REQUIRE_FIXTURES");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return required;
}

std::string MissingFixtures() {
  return "no fixture images in " + FixturesDir() +
         "/adf (BRIX_FIXTURES may name the folder that holds adf/)";
}

bool RunningAsRoot() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string_view name = test != nullptr ? test->name() : "";
  constexpr std::string_view suffix = "AsUser";
  if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
    ADD_FAILURE() << "a test whose checks root would pass is named ...AsUser, so that the "
                     "run as an unprivileged user finds it";
  return geteuid() == 0;
}

// Makes one directory per name and returns the table lines for them, ready for RunWithTable or
// WriteAssigns.
std::string MakeVolumes(const TempDir& dir, const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    MakeDirs(dir / name);
    lines += VolumeLine(name, dir / name);
  }
  return lines;
}

// The table goes to the same path in dir at each call, with LIBS ahead of the extra lines.
std::string WriteAssigns(const TempDir& dir, const std::string& extra_lines) {
  std::string path = dir / "assigns";
  WriteFile(path, VolumeLine("LIBS", ModuleDir()) + extra_lines);
  return path;
}

RunResult RunWithTable(const TempDir& dir, const std::string& lines,
                       const std::vector<std::string>& args) {
  RunOptions options;
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir, lines)}};
  return RunBrix(args, options);
}

// The views point into text, which must outlive them. "a\nb" gives the line "a" and the rest "b";
// after a final newline the rest is empty. With a null rest an unfinished last line is dropped.
std::vector<std::string_view> SplitLines(std::string_view text, std::string_view* rest) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (rest != nullptr) *rest = text.substr(start);
  return lines;
}

std::vector<LimitedRun> RunUnderLimits(const std::vector<std::string>& args, RunOptions options,
                                       const RunResult& reference,
                                       const std::vector<long>& limits_kb) {
  std::vector<LimitedRun> runs;
  for (const long limit_kb : limits_kb) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit_kb));
    options.address_space_kb = limit_kb;
    const RunResult run = RunBrix(args, options);
    runs.push_back({limit_kb, run.exit_code == reference.exit_code && run.out == reference.out &&
                                  run.err == reference.err});
    if (runs.back().served) continue;
    // The shell could not start the program, or the dynamic loader could not map it: an
    // exit code of their own (never one of the command's, 0 and 20, nor a signal's).
    const bool started = run.exit_code == 0 || run.exit_code == 20 || run.exit_code >= 128;
    if (!started && run.out.empty()) continue;
    EXPECT_EQ(run.exit_code, 20) << run.err;
    EXPECT_EQ(run.err, "brix: out of memory\n");
    const bool whole_lines = run.out.empty() || run.out.back() == '\n';
    EXPECT_TRUE(whole_lines && reference.out.compare(0, run.out.size(), run.out) == 0)
        << "not a start of the report in whole lines:\n"
        << run.out.substr(0, 400);
  }
  return runs;
}

}  // namespace brix_test
