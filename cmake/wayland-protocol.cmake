# keraunel_wayland_protocol(TARGET XML): generates a Wayland protocol's
# client header and glue code with wayland-scanner at build time and adds
# them to TARGET (the header's folder becomes one of TARGET's PUBLIC include
# directories). XML is a path; a relative one is looked up in Debian's
# wayland-protocols (pkg-config's pkgdatadir), e.g.
#   keraunel_wayland_protocol(mytarget stable/viewporter/viewporter.xml)
#   keraunel_wayland_protocol(mytarget ${CMAKE_CURRENT_SOURCE_DIR}/foo.xml)
# The header is <name>-client-protocol.h, where <name> is the XML file's
# name without .xml. The glue is C: TARGET's project must enable C.
find_program(KERAUNEL_WAYLAND_SCANNER wayland-scanner REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_get_variable(KERAUNEL_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

function(keraunel_wayland_protocol target xml)
  if(NOT IS_ABSOLUTE "${xml}")
    if(NOT KERAUNEL_WAYLAND_PROTOCOLS_DIR)
      message(FATAL_ERROR "wayland-protocols not found (pkg-config wayland-protocols): install wayland-protocols")
    endif()
    set(xml "${KERAUNEL_WAYLAND_PROTOCOLS_DIR}/${xml}")
  endif()
  if(NOT EXISTS "${xml}")
    message(FATAL_ERROR "Wayland protocol description not found: ${xml}")
  endif()
  get_filename_component(name "${xml}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols")
  set(header "${dir}/${name}-client-protocol.h")
  set(code "${dir}/${name}-protocol.c")
  add_custom_command(OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${KERAUNEL_WAYLAND_SCANNER} -s client-header "${xml}" "${header}"
    DEPENDS "${xml}" VERBATIM)
  add_custom_command(OUTPUT "${code}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${KERAUNEL_WAYLAND_SCANNER} -s private-code "${xml}" "${code}"
    DEPENDS "${xml}" VERBATIM)
  target_sources(${target} PRIVATE "${header}" "${code}")
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()
