// What the Linux single file carries inside itself besides the page: its
// window module, its icon and its desktop entry. Defined once per
// executable: single_file_embedded.cpp in the single file, and
// single_file_none.cpp in the executables of a build tree or a package,
// which find their module as a file and leave the menu to the package.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qmm {

struct EmbeddedFiles {
  std::span<const unsigned char> window_module;
  // Its SHA-256 as the build made it (64 hex digits): a file damaged since
  // is refused before the dynamic loader reads any of it.
  std::string_view window_module_sha256;
  std::string_view icon_svg;
  // The package's desktop entry, whose Exec line the single file points at
  // itself (menu_entry.cpp).
  std::string_view desktop_entry;
};

// The files inside this executable, or nothing when it is not the single file.
std::optional<EmbeddedFiles> embedded_files();

}  // namespace qmm
