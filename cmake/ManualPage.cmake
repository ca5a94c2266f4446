# SPDX-License-Identifier: BSD-3-Clause
# add_manual_page(<page>.<section>)
#
# Fills in the project's version, compresses the page as Debian wants it, and installs
# it in the manual section its name ends with.
find_program(GZIP gzip REQUIRED)

function(add_manual_page page)
  string(REGEX MATCH "[0-9]$" section "${page}")
  set(filled ${CMAKE_CURRENT_BINARY_DIR}/${page})
  configure_file(${page} ${filled} @ONLY)
  add_custom_command(OUTPUT ${filled}.gz
                     COMMAND ${GZIP} -9 -n -c ${filled} > ${filled}.gz
                     DEPENDS ${filled}
                     COMMENT "Compressing manual page ${page}")
  string(MAKE_C_IDENTIFIER "${page}" target)
  add_custom_target(man_${target} ALL DEPENDS ${filled}.gz)
  install(FILES ${filled}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
