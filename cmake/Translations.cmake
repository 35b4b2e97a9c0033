# Native texts: the message catalogues compiled from po/<lang>.po into share/locale beside the
# program (build/share/locale, so that a program run from the build directory finds them as an
# installed one does), installed with the desktop files (so a release bundle carries them in
# Parvell/share/locale and the .deb in /usr/share/locale). The target `pot` writes the template
# po/parvell-desktop.pot again from the sources; the unit test "translations" fails when a text
# of the sources is missing from the template or from a translation.
find_program(PARVELL_MSGFMT msgfmt REQUIRED)
find_program(PARVELL_XGETTEXT xgettext REQUIRED)
find_program(PARVELL_MSGMERGE msgmerge REQUIRED)
find_program(PARVELL_MSGCMP msgcmp REQUIRED)

set(PARVELL_PO_DIR "${PROJECT_SOURCE_DIR}/po")
set(PARVELL_LOCALE_BUILD_DIR "${CMAKE_BINARY_DIR}/share/locale")
file(STRINGS "${PARVELL_PO_DIR}/LINGUAS" PARVELL_LINGUAS REGEX "^[^#]")

set(catalogues)
foreach(lang ${PARVELL_LINGUAS})
  set(mo "${PARVELL_LOCALE_BUILD_DIR}/${lang}/LC_MESSAGES/parvell-desktop.mo")
  add_custom_command(OUTPUT "${mo}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory
                             "${PARVELL_LOCALE_BUILD_DIR}/${lang}/LC_MESSAGES"
                     COMMAND "${PARVELL_MSGFMT}" --check -o "${mo}" "${PARVELL_PO_DIR}/${lang}.po"
                     DEPENDS "${PARVELL_PO_DIR}/${lang}.po" VERBATIM)
  list(APPEND catalogues "${mo}")
  install(FILES "${mo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/locale/${lang}/LC_MESSAGES"
          COMPONENT desktop-files)
endforeach()
add_custom_target(parvell_translations ALL DEPENDS ${catalogues})

add_custom_target(pot
  COMMAND "${PARVELL_PO_DIR}/extract.sh"
  COMMAND sh -c "for lang in $(grep -v '^#' LINGUAS); do msgmerge --quiet --update --no-wrap --backup=none $lang.po parvell-desktop.pot; done"
  WORKING_DIRECTORY "${PARVELL_PO_DIR}"
  COMMENT "Writing po/parvell-desktop.pot from the sources and merging it into the translations"
  VERBATIM)
