# The door directory of the systemd service for an install to PREFIX: /etc/tallyon for
# /usr (the package), else PREFIX/etc/tallyon. Read by CMakeLists.txt (the package's
# conffiles) and by contrib/install_prefixed.cmake (the install step).
function(tallyon_door_dir prefix out)
  if(prefix STREQUAL "/usr")
    set(${out} /etc/tallyon PARENT_SCOPE)
  else()
    set(${out} "${prefix}/etc/tallyon" PARENT_SCOPE)
  endif()
endfunction()
