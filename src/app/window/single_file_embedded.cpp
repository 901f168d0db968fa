// The single file: the window module (stripped) with its digest, the icon and
// the package's desktop entry are assembled into the executable, so a copy downloaded
// alone, or replaced by the self-update, never meets a module of another
// build. The paths come from the build (QMM_EMBED_*); ccache does not cache
// a file with .incbin, so a changed module is always picked up.
#include "app/window/single_file.h"

#define QMM_EMBED(name, path)                           \
  asm(".section .rodata." #name                         \
      ",\"a\",@progbits\n"                              \
      ".balign 64\n"                                    \
      ".type qmm_embedded_" #name                       \
      ", @object\n"                                     \
      "qmm_embedded_" #name                             \
      ":\n"                                             \
      ".incbin \"" path                                 \
      "\"\n"                                            \
      "qmm_embedded_" #name                             \
      "_end:\n"                                         \
      ".byte 0\n"                                       \
      ".previous\n");                                   \
  extern "C" const unsigned char qmm_embedded_##name[]; \
  extern "C" const unsigned char qmm_embedded_##name##_end[];

QMM_EMBED(window_module, QMM_EMBED_WINDOW_MODULE)
QMM_EMBED(window_module_sha256, QMM_EMBED_WINDOW_MODULE_SHA256)
QMM_EMBED(icon_svg, QMM_EMBED_ICON_SVG)
QMM_EMBED(desktop_entry, QMM_EMBED_DESKTOP_ENTRY)

namespace qmm {

namespace {

std::string_view text_between(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::optional<EmbeddedFiles> embedded_files() {
  return EmbeddedFiles{
      .window_module = {qmm_embedded_window_module, qmm_embedded_window_module_end},
      // (`cmake -E sha256sum` writes the digest, two spaces and the file's name.)
      .window_module_sha256 =
          text_between(qmm_embedded_window_module_sha256, qmm_embedded_window_module_sha256_end).substr(0, 64),
      .icon_svg = text_between(qmm_embedded_icon_svg, qmm_embedded_icon_svg_end),
      .desktop_entry = text_between(qmm_embedded_desktop_entry, qmm_embedded_desktop_entry_end),
  };
}

}  // namespace qmm
