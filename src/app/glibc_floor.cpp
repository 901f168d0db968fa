// The single file runs on every C library from 2.34 on (Ubuntu 22.04,
// SteamOS), while it is built against a newer one. Two functions that the
// static C++ runtime built here calls are younger than that: the unwinder's
// _dl_find_object (2.35) and std::random_device's arc4random (2.36). Both are
// defined here, hidden, from older interfaces, so the file never asks the
// system's C library for them; tests/app/single_file_deps.sh keeps the floor.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

struct Search {
  std::uintptr_t pc;
  dl_find_object* out;
  bool found;
};

// The loaded object whose segments hold `pc`: its whole mapping and its
// exception-handling frame table, as the unwinder needs them.
int find_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  std::uintptr_t start = UINTPTR_MAX, end = 0;
  bool holds_pc = false;
  void* eh_frame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t at = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if (at < start) start = at;
      if (at + segment.p_memsz > end) end = at + segment.p_memsz;
      if (search->pc >= at && search->pc < at + segment.p_memsz) holds_pc = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(at);
    }
  }
  if (!holds_pc) return 0;
  *search->out = {};
  search->out->dlfo_map_start = reinterpret_cast<void*>(start);
  search->out->dlfo_map_end = reinterpret_cast<void*>(end);
  search->out->dlfo_eh_frame = eh_frame;
  search->found = true;
  return 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) int _dl_find_object(void* pc, dl_find_object* result) {
  Search search{reinterpret_cast<std::uintptr_t>(pc), result, false};
  dl_iterate_phdr(find_object, &search);
  return search.found ? 0 : -1;
}

// Like the C library's, it cannot fail: without a random source the process
// ends rather than hand out predictable numbers.
__attribute__((visibility("hidden"))) std::uint32_t arc4random() {
  std::uint32_t value = 0;
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) std::abort();
  }
}

}  // extern "C"
