# {fmt} for the Windows build: Debian's headers, used header-only.
include(${CMAKE_CURRENT_LIST_DIR}/header_only_include.cmake)
qmm_header_only_link(fmt)
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QMM_HEADER_ONLY_INCLUDE}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
set(fmt_FOUND TRUE)
