# Turns every file under a folder into one C++ source of byte arrays, so the
# page ships inside the executable and needs no files at run time.
#
#   cmake -DUI_DIR=<folder> -DOUTPUT=<file.cpp> [-DFONT_FILES=<a|b|...>] -P embed_ui.cmake
#
# FONT_FILES are files from outside the tree (the fonts npm installs), added
# as "fonts/<their name>".
#
# The generated source defines qmm::ui_assets() (declared in app/bridge/ui_assets.h):
# the files sorted by their path relative to UI_DIR, with "/" separators.

if(NOT UI_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "embed_ui.cmake needs UI_DIR and OUTPUT")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${UI_DIR}" "${UI_DIR}/*")
set(sources "")
foreach(rel IN LISTS files)
  list(APPEND sources "${UI_DIR}/${rel}")
endforeach()
if(FONT_FILES)
  string(REPLACE "|" ";" fonts "${FONT_FILES}")
  foreach(font IN LISTS fonts)
    get_filename_component(name "${font}" NAME)
    list(APPEND files "fonts/${name}")
    list(APPEND sources "${font}")
  endforeach()
endif()
# Sort the names and keep each name's source beside it.
set(pairs "")
foreach(rel source IN ZIP_LISTS files sources)
  list(APPEND pairs "${rel}|${source}")
endforeach()
list(SORT pairs)

set(arrays "")
set(entries "")
set(index 0)
foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 rel)
  list(GET pair 1 source)
  # Editor droppings and hidden files are not part of the page.
  if(rel MATCHES "(^|/)\\." OR rel MATCHES "~$")
    continue()
  endif()
  file(READ "${source}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Break the initialiser into lines of 32 bytes to keep the file readable.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  endif()
  string(APPEND arrays "alignas(8) const unsigned char k${index}[] = {\n${bytes}};\n")
  # Paths come from our own tree; quotes and backslashes in them are refused.
  if(rel MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ui file name not allowed: ${rel}")
  endif()
  string(APPEND entries "    {\"${rel}\", {k${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from ui/ by cmake/embed_ui.cmake; do not edit.
#include \"app/bridge/ui_assets.h\"

namespace qmm {
namespace {
${arrays}
const UiAsset kAssets[] = {
${entries}    {{}, {}},
};
}  // namespace

std::span<const UiAsset> ui_assets() { return {kAssets, ${index}}; }

}  // namespace qmm
")

# Rewrite only on change, so an unchanged page does not rebuild the app.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}.tmp" "${content}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
