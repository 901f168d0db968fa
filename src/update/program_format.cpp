/*
 * Tells from a file's leading bytes whether it is an x86-64 program of the wanted format, and puts
 * that format into words. The format selects one header check, and both checks read integers
 * through one bounded reader. A head cut before a needed field is therefore refused.
 */
#include "update/program_format.h"

#include <cstdint>

namespace qmm {

namespace {

// Little-endian integers at `offset`; 0 past the end, which no check accepts.
std::uint32_t le(std::string_view bytes, std::size_t offset, std::size_t width) {
  // Testing the offset first keeps the subtraction from wrapping.
  if (offset > bytes.size() || bytes.size() - offset < width) return 0;
  std::uint32_t value = 0;
  // Goes from the last byte down: bytes 64 86 give 0x86, then 0x8664.
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool is_pe_x86_64(std::string_view head) {
  constexpr std::uint32_t kMachineAmd64 = 0x8664;
  constexpr std::uint32_t kPe32Plus = 0x20b;
  constexpr std::uint32_t kExecutableImage = 0x0002;
  constexpr std::uint32_t kDll = 0x2000;
  if (!head.starts_with("MZ")) return false;
  const std::uint32_t pe = le(head, 0x3c, 4);
  // The signature, then the file header (machine at +4, characteristics at
  // +22), then the optional header's magic at +24.
  if (pe < 0x40 || le(head, pe, 4) != 0x00004550) return false;
  // The head must reach pe + 26; a field beyond its end reads 0 and fails below.
  const std::uint32_t characteristics = le(head, pe + 22, 2);
  // A DLL can carry the executable bit too, hence the separate test.
  return le(head, pe + 4, 2) == kMachineAmd64 && le(head, pe + 24, 2) == kPe32Plus &&
         (characteristics & kExecutableImage) != 0 && (characteristics & kDll) == 0;
}

bool is_elf_x86_64(std::string_view head) {
  constexpr std::uint32_t kExec = 2;
  constexpr std::uint32_t kDyn = 3;
  constexpr std::uint32_t kMachineX86_64 = 62;
  // 64 bytes is a whole ELF64 header, so the reads below stay inside.
  if (head.size() < 64 || !head.starts_with("\177ELF")) return false;
  const bool elf64_le_v1 = head[4] == 2 && head[5] == 1 && head[6] == 1;
  const std::uint32_t type = le(head, 16, 2);
  // Position-independent executables have type kDyn, not kExec.
  return elf64_le_v1 && (type == kExec || type == kDyn) && le(head, 18, 2) == kMachineX86_64 && le(head, 20, 4) == 1;
}

}  // namespace

bool is_program_of(ProgramFormat format, std::string_view head) {
  switch (format) {
    case ProgramFormat::pe_x86_64: return is_pe_x86_64(head);
    case ProgramFormat::elf_x86_64: return is_elf_x86_64(head);
  }
  // Reached only by a value outside the enumerators.
  return false;
}

std::string_view program_description(ProgramFormat format) {
  switch (format) {
    case ProgramFormat::pe_x86_64: return "a 64-bit Windows program";
    case ProgramFormat::elf_x86_64: return "a 64-bit Linux program";
  }
  return "a program of this system";
}

}  // namespace qmm
