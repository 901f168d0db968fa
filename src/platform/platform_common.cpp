/*
 * Builds OsError from errno values, treating EACCES, EPERM and EROFS as refused access, and
 * formats its message.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace qmm {

std::string OsError::describe() const { return text + " (os error " + std::to_string(code) + ")"; }

OsError OsError::from_errno(int err) {
  return OsError{err, std::strerror(err), err == EACCES || err == EPERM || err == EROFS};
}

}  // namespace qmm
