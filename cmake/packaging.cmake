# Installation beyond the executables, and the Debian package.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  set(QUORVANE_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/quorvane-cli.1.gz)
  add_custom_command(OUTPUT ${QUORVANE_MAN_PAGE}
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/packaging/quorvane-cli.1 > ${QUORVANE_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/quorvane-cli.1 VERBATIM)
else()
  set(QUORVANE_MAN_PAGE ${PROJECT_SOURCE_DIR}/packaging/quorvane-cli.1)
endif()
add_custom_target(quorvane_man_page ALL DEPENDS ${QUORVANE_MAN_PAGE})
install(FILES ${QUORVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvane")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Import article notes into Paradox company databases")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "quorvane")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Shared libraries (Qt, the C++ runtime) are found by dpkg-shlibdeps; the fonts
# the windows ask for are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine, fonts-liberation2, fontconfig")
include(CPack)
