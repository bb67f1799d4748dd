#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/module_loader.h"

extern char** environ;

namespace brix_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brix-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every directory writable and searchable again so that tests that took rights
  // away still clean up.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

void MakeDirs(const std::string& path) {
  fs::create_directories(path);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeSizedFile(const std::string& path, std::int64_t size) {
  WriteFile(path, "");
  if (truncate(path.c_str(), size) != 0) throw std::runtime_error("cannot size " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::int64_t HostBlockSize(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
}

namespace {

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
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught >> (SIGINT - 1)) & 1) return true;
    }
  }
  return false;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

RunResult RunBrix(const std::vector<std::string>& args, const RunOptions& options) {
  std::string binary = options.binary.empty() ? BRIX_BINARY : options.binary;
  std::vector<std::string> argv_texts{binary};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = BuildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
  }

  RunResult result;
  auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  if (options.signal_when_handled && WaitForSigintHandler(pid)) {
    kill(pid, SIGINT);
    signalled = true;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    int timeout = -1;
    if (options.signal_after_ms >= 0 && !signalled) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
      timeout = static_cast<int>(std::max<long long>(0, options.signal_after_ms - elapsed));
      if (timeout == 0) {
        kill(pid, SIGINT);
        signalled = true;
        timeout = -1;
      }
    }
    if (poll(fds, 2, timeout) < 0) continue;
    for (auto& fd : fds) {
      if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open_count;
        continue;
      }
      (fd.fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(got));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_, old_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

bool OnlyOwnersCanChange(const std::string& path) {
  std::error_code error;
  fs::path folder = fs::canonical(path, error);
  if (error) return false;
  for (;;) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    bool open = (st.st_mode & S_IWOTH) != 0 ||
                ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid, st.st_uid));
    if (open && !((st.st_mode & S_ISVTX) != 0 && st.st_uid == 0)) return false;
    if (folder == folder.root_path()) return true;
    folder = folder.parent_path();
  }
}

gid_t SharedGroup() {
  if (geteuid() == 0) return 65534;  // root may give a file any group, even one not named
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
  return group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
}

std::string ModuleDir() {
  return BRIX_MODULE_DIR;
}
std::string OldModuleDir() {
  return BRIX_OLD_MODULE_DIR;
}
std::string FixturesDir() {
  return BRIX_FIXTURES_DIR;
}

std::string VolumeLine(const std::string& name, const std::string& folder) {
  return name + ": \"" + folder + "\"\n";
}

std::string MakeVolumes(const TempDir& dir, const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) {
    MakeDirs(dir / name);
    lines += VolumeLine(name, dir / name);
  }
  return lines;
}

std::string WriteAssigns(const TempDir& dir, const std::string& extra_lines) {
  std::string path = dir / "assigns";
  WriteFile(path, VolumeLine("LIBS", ModuleDir()) + extra_lines);
  return path;
}

}  // namespace brix_test
