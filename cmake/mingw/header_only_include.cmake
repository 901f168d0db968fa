# A build-local include folder holding only links to the header-only
# libraries the Windows build takes from Debian. Putting /usr/include itself
# on the mingw include path would let glibc's headers shadow mingw's.
function(qmm_header_only_link name)
  set(dir ${CMAKE_BINARY_DIR}/header-only-include)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${name})
    file(CREATE_LINK /usr/include/${name} ${dir}/${name} SYMBOLIC)
  endif()
  set(QMM_HEADER_ONLY_INCLUDE ${dir} PARENT_SCOPE)
endfunction()
