# The Debian package for players: the installer in /usr/bin, its desktop entry, its icon (SVG and
# the PNG sizes of the hicolor theme) and AppStream metainfo. `scripts/package` builds it with CPack.

include(GNUInstallDirs)

set(PEMBEROAK_APP_ID "net.pemberoak.ModpackInstaller")
set(PACKAGE_HOMEPAGE "https://pemberoak.net/" CACHE STRING "Homepage named in the package and its metainfo")
set(PACKAGE_MAINTAINER "Pemberoak Team <team@pemberoak.net>" CACHE STRING "Maintainer field of the package")
set(PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# PNG icons rendered from the SVG; the installer's target depends on them, so that whatever
# builds the binary also has its icons ready for the package.
find_program(RSVG_CONVERT rsvg-convert)
set(PEMBEROAK_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_pngs "")
if(RSVG_CONVERT)
  foreach(size ${PEMBEROAK_ICON_SIZES})
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${PEMBEROAK_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${PACKAGING_DIR}/${PEMBEROAK_APP_ID}.svg -o ${png}
      DEPENDS ${PACKAGING_DIR}/${PEMBEROAK_APP_ID}.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(icons DEPENDS ${icon_pngs})
  add_dependencies(pemberoak-modpack-installer icons)
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): the package gets no PNG icons")
endif()

# The Debian version of the package is PEMBEROAK_PACKAGE_VERSION, set beside the other build
# settings: the installer carries it too.

configure_file(${PACKAGING_DIR}/${PEMBEROAK_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${PEMBEROAK_APP_ID}.metainfo.xml @ONLY)

install(TARGETS pemberoak-modpack-installer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PACKAGING_DIR}/${PEMBEROAK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PACKAGING_DIR}/${PEMBEROAK_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/${PEMBEROAK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Installing (and so packaging) must not build every test first: the package holds one binary.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pemberoak-modpack-installer)
set(CPACK_PACKAGE_VERSION ${PEMBEROAK_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Pemberoak Team")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer for the Pemberoak Minecraft modpack")
set(CPACK_PACKAGE_DESCRIPTION "A one-window installer that downloads the Pemberoak modpack, checks every\n\
file's checksum, installs Forge when it is missing and places the mods in ~/.minecraft,\n\
backing up what it replaces.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PACKAGE_HOMEPAGE}")
# Depends comes from the libraries the binary links, as dpkg-shlibdeps finds them, and the
# certificates every HTTPS request checks against (a --no-install-recommends system has none).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# Qt's Wayland platform plugin: without it, a Wayland desktop runs the window through XWayland.
# Forge's installer is run with java: a player without one has to install it first, so a Java
# runtime comes along unless the player refuses recommends; the installer also finds the game
# launcher's own. xdg-open opens the credits' links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, default-jre-headless | java-runtime-headless, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)

include(${PACKAGING_DIR}/portable.cmake)
