# Runs at install time: writes the desktop entry with its Exec line naming the installed program.
# In: PARVELL_DESKTOP_EXEC_DIR, PARVELL_DESKTOP_ENTRY_TEMPLATE, PARVELL_DESKTOP_ENTRY. Its own
# variables carry a prefix: the rest of the install script runs in the same scope and compares
# component names, which an unprefixed variable of the same name would change.
set(parvell_program "${PARVELL_DESKTOP_EXEC_DIR}/parvell-desktop")
if(parvell_program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(PARVELL_DESKTOP_EXEC "${parvell_program}")
else()
  # The desktop entry format reads a quoted argument with ", `, $ and \ escaped by a backslash,
  # then reads the whole value as a string in which a backslash is itself escaped, and takes %
  # as the start of a field code.
  set(parvell_quoted "${parvell_program}")
  foreach(parvell_reserved "\\" "\"" "`" "$")
    string(REPLACE "${parvell_reserved}" "\\${parvell_reserved}" parvell_quoted "${parvell_quoted}")
  endforeach()
  string(REPLACE "\\" "\\\\" parvell_quoted "${parvell_quoted}")
  string(REPLACE "%" "%%" parvell_quoted "${parvell_quoted}")
  set(PARVELL_DESKTOP_EXEC "\"${parvell_quoted}\"")
endif()
configure_file("${PARVELL_DESKTOP_ENTRY_TEMPLATE}" "${PARVELL_DESKTOP_ENTRY}" @ONLY)
unset(parvell_program)
unset(parvell_quoted)
