# Installation and packaging: `cmake --install` with the usual prefix layout, the desktop files
# (component "desktop-files", also staged into release bundles), and a Debian package by CPack.
include(GNUInstallDirs)

set(PARVELL_PRODUCT_NAME "Parvell")
set(PARVELL_MAINTAINER "Parvell Monitoring Ltd <desktop@${PARVELL_SERVICE_DOMAIN}>"
    CACHE STRING "Maintainer of the Debian package (name and address)")
# The release date that the AppStream metadata states; SOURCE_DATE_EPOCH makes it reproducible.
string(TIMESTAMP PARVELL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PARVELL_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP PARVELL_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)

set(packaging_src "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")
set(desktop_entry "${PARVELL_IDENTIFIER}.desktop")

configure_file("${packaging_src}/metainfo.xml.in"
               "${packaging_out}/${PARVELL_IDENTIFIER}.metainfo.xml" @ONLY)
# The desktop entry's Exec line names the installed program, so it is written at install time,
# once the prefix is known. A release bundle's install script rewrites it again for the place
# the bundle is installed to.
set(PARVELL_DESKTOP_EXEC "@PARVELL_DESKTOP_EXEC@")
configure_file("${packaging_src}/desktop-entry.in" "${packaging_out}/desktop-entry.in" @ONLY)

install(TARGETS parvell-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)

install(CODE "
  set(PARVELL_DESKTOP_EXEC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(PARVELL_DESKTOP_ENTRY_TEMPLATE \"${packaging_out}/desktop-entry.in\")
  set(PARVELL_DESKTOP_ENTRY \"${packaging_out}/${desktop_entry}\")
  include(\"${packaging_src}/desktop-entry.cmake\")" COMPONENT desktop-files)
install(FILES "${packaging_out}/${desktop_entry}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop-files)
install(FILES "${packaging_out}/${PARVELL_IDENTIFIER}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT desktop-files)
# The hicolor theme at the sizes the project's icon files are drawn at.
foreach(icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
          RENAME "${PARVELL_IDENTIFIER}.png" COMPONENT desktop-files)
endforeach()

# The administrator's approval of an update, for a release bundle that its users may not replace.
# pkexec picks the action by the helper's path, so the release tool puts this template into the
# bundle and `install.sh`, run as root, writes the action for whatever place it installs the
# bundle to (`--prefix /opt`: /opt/Parvell/parvell-swap). The Debian package has no helper (it is
# updated with the system's packages), so it installs no action.
set(PARVELL_SWAP_PATH "@PARVELL_SWAP_PATH@")
configure_file("${packaging_src}/update.policy.in" "${packaging_out}/update.policy.in" @ONLY)

# Debian wants the copyright notice and a compressed changelog beside every package's files, and
# a manual page for every program.
configure_file("${packaging_src}/copyright.in" "${packaging_out}/copyright" @ONLY)
configure_file("${packaging_src}/changelog.in" "${packaging_out}/changelog" @ONLY)
configure_file("${packaging_src}/parvell-desktop.1.in" "${packaging_out}/parvell-desktop.1" @ONLY)
foreach(file changelog parvell-desktop.1)
  add_custom_command(OUTPUT "${packaging_out}/${file}.gz"
                     COMMAND gzip -9nf -k "${packaging_out}/${file}"
                     # gzip gives its output the input's time; the build wants it newer.
                     COMMAND "${CMAKE_COMMAND}" -E touch "${packaging_out}/${file}.gz"
                     DEPENDS "${packaging_out}/${file}" VERBATIM)
endforeach()
add_custom_target(parvell_packaging_docs ALL
                  DEPENDS "${packaging_out}/changelog.gz" "${packaging_out}/parvell-desktop.1.gz")
install(FILES "${packaging_out}/copyright" "${packaging_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/parvell-desktop" COMPONENT program)
install(FILES "${packaging_out}/parvell-desktop.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT program)

# `cpack -G DEB` in the build directory makes parvell-desktop_<version>_<arch>.deb. Its
# dependencies are the Debian packages of the libraries the program links against, as
# dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parvell-desktop)
set(CPACK_PACKAGE_VERSION "${PARVELL_VERSION}")
set(CPACK_PACKAGE_VENDOR "${PARVELL_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${PARVELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Parvell monitoring service")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "${PARVELL_DESCRIPTION}
It shows the service's web application in its own window, keeps an icon in
the tray, runs as one instance, remembers its window's place and shows the
service's alerts as desktop notifications. This package is updated with the
distribution's packages; the program does not update itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web engine runs its web processes in its own sandbox, which needs these two programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${PARVELL_SERVICE_DOMAIN}/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
