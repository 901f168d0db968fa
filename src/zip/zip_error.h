// The error both ZIP facilities report.
#pragma once

#include <string>
#include <system_error>

namespace qmm::zip {

struct ZipError {
  // What went wrong, in lower case: "checksum mismatch", "not a ZIP archive: ...".
  std::string reason;
  // Set when the operating system refused a read or a write; callers that
  // report file-system failures in their own terms use it.
  std::error_code os_error;
};

}  // namespace qmm::zip
