# What `cmake --install` puts where. The programs look for what they need relative to
# their own directory (bin/): the default workspace in ../share/morvane/workspace and the
# database reader in ../libexec/morvane, so an installation works under any prefix.
include(GNUInstallDirs)

# One name for the desktop entry, its icon and the AppStream metadata.
set(MORVANE_APP_ID io.github.morvane.Morvane)

install(TARGETS morvane-cli morvane-demo-engine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Seeded into a new per-user workspace; the demo's workspace for trying the demo engine.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/workspace/ DESTINATION ${CMAKE_INSTALL_DATADIR}/morvane/workspace)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/workspace/ DESTINATION ${CMAKE_INSTALL_DATADIR}/morvane/demo)

# Manual pages and the changelog are installed compressed, as Debian has them: gzip -9n,
# so that the same sources give the same bytes.
find_program(MORVANE_GZIP gzip REQUIRED)
set(_gzipped)
function(morvane_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gz
    COMMAND ${MORVANE_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
  set(_gzipped ${_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(_man_pages morvane-cli.1 morvane-demo-engine.1)
if(TARGET morvane)
  list(APPEND _man_pages morvane.1)
endif()
foreach(_page IN LISTS _man_pages)
  morvane_gzip(${PROJECT_SOURCE_DIR}/docs/man/${_page} ${PROJECT_BINARY_DIR}/gz/${_page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/gz/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's documents: the licence as the repository states it, and the changelog.
set(MORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/morvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${MORVANE_DOC_DIR})
set(MORVANE_DEB_MAINTAINER "The Morvane developers <maintainers@morvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
morvane_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/gz/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/gz/changelog.gz DESTINATION ${MORVANE_DOC_DIR})
add_custom_target(morvane-gzipped ALL DEPENDS ${_gzipped})

if(TARGET morvane)
  install(TARGETS morvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${MORVANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${MORVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The SVG is the only drawing; the fixed sizes are rendered from it at build time.
  set(_svg ${PROJECT_SOURCE_DIR}/packaging/icons/${MORVANE_APP_ID}.svg)
  install(FILES ${_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  find_program(MORVANE_RSVG_CONVERT rsvg-convert)
  if(MORVANE_RSVG_CONVERT)
    set(_pngs)
    foreach(_size 48 128 256)
      set(_png ${PROJECT_BINARY_DIR}/icons/${_size}x${_size}/${MORVANE_APP_ID}.png)
      add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${_size}x${_size}
        COMMAND ${MORVANE_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_svg}
        DEPENDS ${_svg}
        COMMENT "Rendering the ${_size}x${_size} icon")
      install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
      list(APPEND _pngs ${_png})
    endforeach()
    add_custom_target(morvane-icons ALL DEPENDS ${_pngs})
  else()
    message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): only the scalable icon is installed")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
