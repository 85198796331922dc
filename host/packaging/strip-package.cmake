# Run by CPack on the staged tree before it is packed (CPACK_PRE_BUILD_SCRIPTS):
# every ELF file is stripped as Debian's own packages are (dh_strip's
# options): debug symbols and the compiler's .comment and .note sections go,
# the build tree keeps them.
if(NOT CPACK_KERAUNEL_STRIP)
  message(FATAL_ERROR "strip-package.cmake: CPACK_KERAUNEL_STRIP is not set")
endif()
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file IN LISTS _files)
  if(IS_SYMLINK "${_file}")
    continue()
  endif()
  file(READ "${_file}" _magic LIMIT 4 HEX)
  if(NOT _magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_KERAUNEL_STRIP}" --remove-section=.comment --remove-section=.note
      --strip-unneeded "${_file}"
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "strip ${_file} failed (${_rc}): ${_err}")
  endif()
endforeach()
