/*
 * Makes host files, directory trees and environment settings for tests, and takes them away again
 * when the guarding object goes out of scope. Makers check each step and throw, so a test does not
 * start on half a fixture, while destructors ignore errors. Paths are plain strings except in the
 * deep chain, which is built through descriptors relative to the level above and removed by
 * renames near the top.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brix_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brix-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a zero
  // byte.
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
    // Both is_directory and permissions follow links, so without the symlink test a link would
    // change the mode of a directory outside the tree. The iterator enters a directory only on the
    // next increment, after its rights are back.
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
  // truncate needs a file that is there, hence the empty write first.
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
  // The link itself is examined, so a dangling link counts as existing.
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

void MakeChain(const std::string& top, int depth) {
  MakeDirs(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // fd is the deepest directory so far, or -1 after a failure, which ends the loop. With depth 0
  // the file f lands in top itself.
  for (int level = 0; fd >= 0 && level < depth; ++level) {
    int next =
        mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make the chain below " + top);
  int file = openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  close(fd);
  if (file < 0) throw std::runtime_error("cannot make the file at the bottom of " + top);
  close(file);
}

ChainRemover::ChainRemover(std::string parent, std::string top)
    : parent_(std::move(parent)), top_(std::move(top)) {}

ChainRemover::~ChainRemover() {
  std::string current = parent_ + "/" + top_;
  // The two names alternate because the current directory still holds one while its child takes
  // the other. For top/d/d: top/d becomes chain0, chain0/d becomes chain1, and chain1 has no d, so
  // the loop ends after removing it. Each rmdir must follow the unlink and the rename, since it
  // needs an empty directory.
  for (int flip = 0;; flip ^= 1) {
    const std::string next = parent_ + "/chain" + std::to_string(flip);
    unlink((current + "/f").c_str());
    const bool more = rename((current + "/d").c_str(), next.c_str()) == 0;
    rmdir(current.c_str());
    if (!more) break;
    current = next;
  }
}

std::string VolumeLine(const std::string& name, const std::string& folder) {
  return name + ": \"" + folder + "\"\n";
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  // The value is copied because setenv may invalidate the pointer; had_ tells an empty variable
  // from an unset one.
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_, old_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

}  // namespace brix_test
