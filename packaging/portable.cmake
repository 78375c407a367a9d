# The portable build for players off Debian and Ubuntu (packaging/portable.sh):
# `cmake --build BUILD --target portable` leaves pemberoak-modpack-installer-VERSION-ARCH.tar.gz in
# BUILD/portable. The tests make one from their own build in the same way.

set(PORTABLE_QT_PLUGINS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(PORTABLE_ARGS --binary $<TARGET_FILE:pemberoak-modpack-installer> --version ${PROJECT_VERSION}
  --qt-plugins ${PORTABLE_QT_PLUGINS} --icons ${CMAKE_BINARY_DIR}/icons)
add_custom_target(portable
  COMMAND bash ${PACKAGING_DIR}/portable.sh ${PORTABLE_ARGS} --out ${CMAKE_BINARY_DIR}/portable
  DEPENDS pemberoak-modpack-installer
  VERBATIM)
