// Whether a file is a program this system can start, from its first bytes:
// an update that is anything else (a web page, an archive, a build for
// another system or machine) must never take the executable's place.
#pragma once

#include <cstddef>
#include <string_view>

#include "system/system_rules.h"

namespace qmm {

// How many of a file's first bytes is_program_of reads: the headers it checks
// must lie within them (a PE header starts within the first few hundred
// bytes of every linker's output).
inline constexpr std::size_t kProgramHeadBytes = 4096;

// Whether `head`, the first bytes of a file (up to kProgramHeadBytes), starts
// a program of `format`:
// - PE x86-64: "MZ", the PE signature where the DOS header points, machine
//   AMD64, a PE32+ optional header, an executable image that is not a DLL;
// - ELF x86-64: 64-bit, little-endian, version 1, an executable or a
//   position-independent executable (ET_EXEC, ET_DYN), machine x86-64.
bool is_program_of(ProgramFormat format, std::string_view head);

// "a 64-bit Windows program" / "a 64-bit Linux program", for messages.
std::string_view program_description(ProgramFormat format);

}  // namespace qmm
