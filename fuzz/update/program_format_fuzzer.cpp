// The self-update's check of a downloaded program's headers, on any bytes:
// it reads only within what it is given, whatever offsets the bytes claim.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/program_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data),
                              size < qmm::kProgramHeadBytes ? size : qmm::kProgramHeadBytes);
  (void)qmm::is_program_of(qmm::ProgramFormat::pe_x86_64, head);
  (void)qmm::is_program_of(qmm::ProgramFormat::elf_x86_64, head);
  return 0;
}
