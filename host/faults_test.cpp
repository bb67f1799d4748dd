/*
 * Checks both steps from errno to diagnostic text: that the listed codes have texts of their own,
 * and that Linux errors map to the expected codes.
 */
#include "host/faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

// Every code the layer gives has a text of its own, which the diagnostics print after a
// name; a code without one would print as a bare number.
TEST(FaultText, EveryCodeOfTheLayerHasATextOfItsOwn) {
  // The list is kept by hand: a new code is only checked once it is added here as well as to
  // FaultText.
  const LONG codes[] = {ERROR_NO_FREE_STORE,          ERROR_OBJECT_IN_USE,
                        ERROR_OBJECT_EXISTS,          ERROR_OBJECT_NOT_FOUND,
                        ERROR_INVALID_COMPONENT_NAME, ERROR_OBJECT_WRONG_TYPE,
                        ERROR_DISK_WRITE_PROTECTED,   ERROR_TOO_MANY_LEVELS,
                        ERROR_DEVICE_NOT_MOUNTED,     ERROR_DISK_FULL,
                        ERROR_WRITE_PROTECTED,        ERROR_READ_PROTECTED,
                        ERROR_NOT_A_DOS_DISK};
  std::set<std::string> texts;
  for (LONG code : codes) {
    const std::string text = FaultText(code);
    EXPECT_NE(text, "Error " + std::to_string(code));
    // insert reports false in second when the text is already in the set, which catches two codes
    // that a reader of the diagnostics could not tell apart.
    EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
  }
  EXPECT_EQ(FaultText(999), "Error 999");
}

TEST(FaultOfErrno, LinuxErrorsBecomeTheCodesAmigaDosGivesForThem) {
  // ENOENT and EIO have no case in FaultOfErrno, so these rows check its default.
  const struct {
    int error;
    LONG code;
  } cases[] = {
      {ENOENT, ERROR_OBJECT_NOT_FOUND},
      {EACCES, ERROR_READ_PROTECTED},
      {EPERM, ERROR_READ_PROTECTED},
      {ENOTDIR, ERROR_OBJECT_WRONG_TYPE},
      {EISDIR, ERROR_OBJECT_WRONG_TYPE},
      {ELOOP, ERROR_TOO_MANY_LEVELS},
      {ENAMETOOLONG, ERROR_INVALID_COMPONENT_NAME},
      {EMFILE, ERROR_NO_FREE_STORE},
      {EEXIST, ERROR_OBJECT_EXISTS},
      {EROFS, ERROR_DISK_WRITE_PROTECTED},
      {ENOSPC, ERROR_DISK_FULL},
      {EBUSY, ERROR_OBJECT_IN_USE},
      {EIO, ERROR_OBJECT_NOT_FOUND},
  };
  // The errno number is printed on failure, as the codes compared do not tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(FaultOfErrno(c.error), c.code) << c.error;
}

}  // namespace
