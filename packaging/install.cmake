# Runs at install time (install(SCRIPT)): places the systemd unit and the configuration.
# The files name Debian's paths (/usr/bin/corvantis, /etc/corvantis); under another prefix
# (`cmake --install build --prefix /opt/corvantis`) they are rewritten to that prefix.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(corvantis_etc "/etc/corvantis")  # as GNUInstallDirs does: /usr keeps its configuration in /etc
else()
  set(corvantis_etc "${CMAKE_INSTALL_PREFIX}/etc/corvantis")
endif()
set(corvantis_staging "${CORVANTIS_BINARY_DIR}/packaging")  # set by the install(CODE) before this script

# Copies `file` to `destination`, rewriting the Debian paths when the prefix differs.
function(corvantis_install file destination)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/${file}" text)
  string(REPLACE "/usr/bin/corvantis" "${CMAKE_INSTALL_PREFIX}/bin/corvantis" text "${text}")
  string(REPLACE "/etc/corvantis" "${corvantis_etc}" text "${text}")
  get_filename_component(name "${file}" NAME)
  file(WRITE "${corvantis_staging}/${name}" "${text}")
  file(INSTALL DESTINATION "${destination}" TYPE FILE ${ARGN} FILES "${corvantis_staging}/${name}")
endfunction()

corvantis_install(corvantis.service "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
# The settings hold the bearer token: never readable by others, not even before postinst runs.
corvantis_install(settings.xml "${corvantis_etc}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
corvantis_install(../examples/zeldef.xml "${corvantis_etc}")
