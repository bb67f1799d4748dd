// The plain file helpers of the tests and the fuzzers: temporary trees, files, device-table
// lines and environment variables set for a scope. They need neither GoogleTest nor the
// paths of the build, and throw std::runtime_error (or std::filesystem_error) when the
// fixture they make cannot be had.
#pragma once

#include <cstdint>
#include <string>

namespace brix_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Makes a directory and every missing parent.
void MakeDirs(const std::string& path);
// Writes a file of exactly these bytes, making its parents.
void WriteFile(const std::string& path, const std::string& bytes);
// Makes a (sparse) file of size bytes, making its parents.
void MakeSizedFile(const std::string& path, std::int64_t size);
// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Makes top with a chain of depth directories named d below it and an empty file f in the
// deepest, working through descriptors since the chain's paths outgrow PATH_MAX.
void MakeChain(const std::string& top, int depth);

// Removes the chain parent/top made by MakeChain on destruction, a level at a time, moving
// the rest of the chain up to parent each time, so that no path grows too long for the
// system calls (a TempDir alone cannot remove a chain deeper than PATH_MAX allows).
class ChainRemover {
 public:
  ChainRemover(std::string parent, std::string top);
  ~ChainRemover();
  ChainRemover(const ChainRemover&) = delete;
  ChainRemover& operator=(const ChainRemover&) = delete;

 private:
  std::string parent_;
  std::string top_;
};

// The device-table line that makes name (without ":") a volume on the host folder.
std::string VolumeLine(const std::string& name, const std::string& folder);

// Sets an environment variable for the length of a scope, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  // Unsets name for the scope.
  explicit ScopedEnv(const char* name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace brix_test
