# keraunel_add_subdirectories([FIRST <dir>...] [EXCEPT <dir>...])
#
# Adds every folder of the current source folder that holds a
# CMakeLists.txt, in name order: a folder is a part only by having one, so
# a new part needs no line anywhere else. FIRST folders come before the
# rest, in the order given (for parts the others use at configure time);
# EXCEPT folders are left out (for parts built some other way).
function(keraunel_add_subdirectories)
  cmake_parse_arguments(PARSE_ARGV 0 _subdirs "" "" "FIRST;EXCEPT")
  if(_subdirs_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "keraunel_add_subdirectories: unknown arguments ${_subdirs_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB _subdirs_found LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _subdirs_found)
  if(_subdirs_FIRST)
    list(REMOVE_ITEM _subdirs_found ${_subdirs_FIRST})
    list(PREPEND _subdirs_found ${_subdirs_FIRST})
  endif()
  if(_subdirs_EXCEPT)
    list(REMOVE_ITEM _subdirs_found ${_subdirs_EXCEPT})
  endif()
  foreach(_subdirs_dir IN LISTS _subdirs_found)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_subdirs_dir}/CMakeLists.txt)
      add_subdirectory(${_subdirs_dir})
    endif()
  endforeach()
endfunction()
