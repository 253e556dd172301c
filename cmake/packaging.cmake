# Installation beyond the executables, and the Debian package.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The changelog's latest entry is the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog QUORVANE_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT QUORVANE_CHANGELOG_HEAD MATCHES "^quorvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${QUORVANE_CHANGELOG_HEAD}\": its latest entry must be "
                      "version ${PROJECT_VERSION}")
endif()

# The licence as the package's copyright file, in the Debian machine-readable
# format: the MIT terms of LICENSE, each line indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUORVANE_LICENSE)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) [^\n]*\n\n" "" QUORVANE_LICENSE_TERMS "${QUORVANE_LICENSE}")
string(STRIP "${QUORVANE_LICENSE_TERMS}" QUORVANE_LICENSE_TERMS)
string(REPLACE "\n\n" "\n.\n" QUORVANE_LICENSE_TERMS "${QUORVANE_LICENSE_TERMS}")
string(REPLACE "\n" "\n " QUORVANE_LICENSE_TERMS " ${QUORVANE_LICENSE_TERMS}")
set(QUORVANE_MAINTAINER "Quorvane developers <quorvane@users.noreply.github.com>")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvane
Upstream-Contact: ${QUORVANE_MAINTAINER}

Files: *
Copyright: 2026 the Quorvane developers
License: Expat

License: Expat
${QUORVANE_LICENSE_TERMS}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)

# The manual pages and the changelog, compressed as the Debian policy has them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(QUORVANE_COMPRESSED)
foreach(page IN ITEMS quorvane.1 quorvane-cli.1 changelog)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/packaging/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page} VERBATIM)
  list(APPEND QUORVANE_COMPRESSED ${compressed})
endforeach()
add_custom_target(quorvane_packaging_files ALL DEPENDS ${QUORVANE_COMPRESSED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvane.1.gz ${CMAKE_CURRENT_BINARY_DIR}/quorvane-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvane")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "import article notes into Paradox company databases")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quorvane copies per-article note texts from an import table (a FoxPro .dbf
or a Paradox .db) into the article-notes table NARTPIC.DB of a company
database kept as Paradox tables by an accounting system, matching the
articles of NART.DB by name, external code, internal code or number.

The company databases stay in use by the accounting system on other machines
while Quorvane writes to them: it keeps every index and memo file of a table
in step, writes each note as one all-or-nothing change, and locks the table
against other Quorvane processes while it writes.

The package holds the windowed program, quorvane, and its command-line
companion, quorvane-cli, which reads, checks and writes the same tables and
runs the same import.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "quorvane")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A package ships its programs without their debugging symbols.
set(CPACK_STRIP_FILES ON)
# Shared libraries (Qt, the C++ runtime) are found by dpkg-shlibdeps; the fonts
# the windows ask for are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine, fonts-liberation2, fontconfig")
include(CPack)
