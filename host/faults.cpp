/*
 * Translates failures in two steps: FaultOfErrno turns a host errno into an AmigaDOS code, and
 * FaultText turns such a code into words. Several errno values share a code, so the words must fit
 * them all.
 */
#include "host/faults.h"

#include <cerrno>

std::string FaultText(LONG code) {
  switch (code) {
    case ERROR_NO_FREE_STORE:
      return "out of memory or open files";
    case ERROR_OBJECT_IN_USE:
      return "in use";
    case ERROR_OBJECT_EXISTS:
      return "already exists";
    case ERROR_OBJECT_NOT_FOUND:
      return "no such file or directory";
    case ERROR_INVALID_COMPONENT_NAME:
      return "name too long";
    case ERROR_OBJECT_WRONG_TYPE:
      return "not of the required type";
    case ERROR_DISK_WRITE_PROTECTED:
      return "volume is read-only";
    case ERROR_TOO_MANY_LEVELS:
      return "too many levels of symbolic links";
    case ERROR_DEVICE_NOT_MOUNTED:
      return "no such device in the device table";
    case ERROR_DISK_FULL:
      return "no space left on the volume";
    case ERROR_WRITE_PROTECTED:
      return "write-protected";
    case ERROR_READ_PROTECTED:
      return "permission denied";
    case ERROR_NOT_A_DOS_DISK:
      return "not a volume brix can read";
    default:
      // Codes without a text keep their number: ERROR_NO_MORE_ENTRIES gives "Error 232".
      return "Error " + std::to_string(code);
  }
}

LONG FaultOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_READ_PROTECTED;
    case ENOTDIR:
    case EISDIR:
    case EXDEV:  // a symbolic link that leads out of its volume
      return ERROR_OBJECT_WRONG_TYPE;
    case ELOOP:
      return ERROR_TOO_MANY_LEVELS;
    case ENAMETOOLONG:
      return ERROR_INVALID_COMPONENT_NAME;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      // Running out of descriptors shares this code with running out of memory, which is why its
      // text names both.
      return ERROR_NO_FREE_STORE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_OBJECT_IN_USE;
    case EEXIST:
      return ERROR_OBJECT_EXISTS;
    case EROFS:
      return ERROR_DISK_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      // ENOENT arrives here with every value not listed, even 0, so the result means something
      // only after a call that failed.
      return ERROR_OBJECT_NOT_FOUND;
  }
}
