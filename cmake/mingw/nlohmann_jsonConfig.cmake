# nlohmann/json for the Windows build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/header_only_include.cmake)
qmm_header_only_link(nlohmann)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QMM_HEADER_ONLY_INCLUDE})
endif()
set(nlohmann_json_FOUND TRUE)
