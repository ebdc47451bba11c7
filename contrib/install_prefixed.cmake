# Run by `cmake --install` (and by cpack): the files that name paths of the install's
# own prefix, known only now (`--prefix DIR`, or /usr for the package). The door
# directory of the systemd service (the demo host's TALLYON.INI, host files and display
# files; /etc/tallyon under /usr, else PREFIX/etc/tallyon), where a file already there
# is the sysop's and kept; the units and their call script, configured with the
# paths under PREFIX (file(INSTALL) puts DESTDIR in front by itself, configure_file
# does not). Then it says where the units point and where the manual page is.
# Set before it: TALLYON_SOURCE, TALLYON_DOOR_FILES (paths),
# TALLYON_BINDIR, TALLYON_LIBEXECDIR, TALLYON_MANDIR (relative to the prefix).

# "/opt/tallyon/" is "/opt/tallyon".
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
include("${TALLYON_SOURCE}/contrib/door_dir.cmake")
tallyon_door_dir("${prefix}" TALLYON_DOOR_DIR)
set(TALLYON_BIN "${prefix}/${TALLYON_BINDIR}/tallyon")
set(TALLYON_CALL "${prefix}/${TALLYON_LIBEXECDIR}/tallyon/tallyon-call")
set(units "${prefix}/lib/systemd/system")

foreach(file IN LISTS TALLYON_DOOR_FILES)
  get_filename_component(name "${file}" NAME)
  if(EXISTS "$ENV{DESTDIR}${TALLYON_DOOR_DIR}/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${TALLYON_DOOR_DIR}/${name}")
  else()
    file(INSTALL "${file}" DESTINATION "${TALLYON_DOOR_DIR}"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# Configured straight to their place: each install has its own prefix, and installs
# may run at once from one build directory.
foreach(unit "tallyon@.service" tallyon-call)
  if(unit STREQUAL tallyon-call)
    set(dest "$ENV{DESTDIR}${TALLYON_CALL}")
    set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(dest "$ENV{DESTDIR}${units}/${unit}")
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  message(STATUS "Installing: ${dest}")
  configure_file("${TALLYON_SOURCE}/contrib/systemd/${unit}.in" "${dest}" @ONLY FILE_PERMISSIONS ${mode})
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}")
endforeach()
file(INSTALL "${TALLYON_SOURCE}/contrib/systemd/tallyon.socket" DESTINATION "${units}")

message(STATUS "tallyon: the systemd units in ${units} run ${TALLYON_CALL} on the door directory ${TALLYON_DOOR_DIR}")
if(NOT prefix MATCHES "^/usr(/local)?$")
  message(STATUS "tallyon: systemd reads units from /etc/systemd/system, /usr/local/lib/systemd/system and /usr/lib/systemd/system only: `systemctl link ${units}/tallyon.socket ${units}/tallyon@.service`")
  message(STATUS "tallyon: the manual page is ${prefix}/${TALLYON_MANDIR}/man1/tallyon.1.gz: `man tallyon` finds it with ${prefix}/${TALLYON_BINDIR} in PATH, or with MANPATH=${prefix}/${TALLYON_MANDIR}: (the colon keeps man's own places)")
endif()
