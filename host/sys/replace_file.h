// A file that takes the place of another whole, or not at all.
#pragma once

#include <string>
#include <string_view>

// Written unnamed (or, where the file system has no unnamed files, under a temporary name
// beside it) in the folder of path, and given path's name by Commit in one rename: a
// reader of path finds the old file or the whole new one, never a part, and a run that
// ends before Commit leaves nothing behind (the named stand-in is removed by the
// destructor; an unnamed one vanishes even when the process is killed).
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the new file for path, with the mode a created file gets (0666 less the umask);
  // false with error the errno value when it cannot be made.
  bool Open(const std::string& path, int& error);
  // Appends data; after a failed write later ones are not tried, and Commit fails with
  // the first error.
  void Write(std::string_view data);
  // Puts the written file in path's place; false with error the errno value when it
  // cannot be, and then path is as it was.
  bool Commit(int& error);

 private:
  bool LinkUnder(const std::string& name, int& error);
  bool MakeNamed(int& error);

  std::string path_;
  std::string stand_in_;  // the temporary name, when the file has one
  int fd_ = -1;
  int write_error_ = 0;
};
