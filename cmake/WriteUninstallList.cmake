# Runs last in `cmake --install`: writes the desktop entry and its icon, then
# Uninstall.txt with every item the install created, files before the
# folders that hold them.

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
set(destdir "$ENV{DESTDIR}")

# Where the desktop looks for menu entries: the system's share folder for a
# system-wide prefix, the user's own otherwise (or FFW_DESKTOP_DATA_DIR).
if(DEFINED ENV{FFW_DESKTOP_DATA_DIR} AND NOT "$ENV{FFW_DESKTOP_DATA_DIR}" STREQUAL "")
  set(share "$ENV{FFW_DESKTOP_DATA_DIR}")
elseif(prefix MATCHES "^/usr/local(/|$)" OR prefix MATCHES "^/opt(/|$)")
  set(share "/usr/local/share")
elseif(prefix MATCHES "^/usr(/|$)")
  set(share "/usr/share")
elseif(DEFINED ENV{XDG_DATA_HOME} AND "$ENV{XDG_DATA_HOME}" MATCHES "^/")
  set(share "$ENV{XDG_DATA_HOME}")
else()
  set(share "$ENV{HOME}/.local/share")
endif()
string(REGEX REPLACE "/+$" "" share "${share}")

set(entry "${share}/applications/flvframewell-pro.desktop")
set(icon "${share}/icons/hicolor/scalable/apps/flvframewell-pro.svg")
file(MAKE_DIRECTORY "${destdir}${share}/applications" "${destdir}${share}/icons/hicolor/scalable/apps")
file(COPY_FILE "${FFW_ICON_SOURCE}" "${destdir}${icon}")

# Exec quoting of the desktop entry format: a path in double quotes with
# backslash, quote, backtick and dollar escaped (the backslash doubled again
# because the value itself is a string with escapes).
function(desktop_exec out path)
  string(REPLACE "\\" "\\\\\\\\" p "${path}")
  string(REPLACE "\"" "\\\\\"" p "${p}")
  string(REPLACE "`" "\\\\`" p "${p}")
  string(REPLACE "$" "\\\\$" p "${p}")
  set(${out} "\"${p}\"" PARENT_SCOPE)
endfunction()
desktop_exec(exec_program "${prefix}/flvframewell")
desktop_exec(exec_uninstall "${prefix}/Uninstall")
file(WRITE "${destdir}${entry}" "[Desktop Entry]
Type=Application
Version=1.0
Name=FLV Framewell Pro
GenericName=Video Converter
Comment=Convert video and audio files for other players and devices
Exec=${exec_program}
Path=${prefix}
Icon=${icon}
Terminal=false
Categories=AudioVideo;Video;AudioVideoEditing;
Keywords=convert;video;audio;flv;mp4;
Actions=uninstall;

[Desktop Action uninstall]
Name=Uninstall FLV Framewell Pro
Exec=${exec_uninstall}
")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}" "${icon}")

# Files: the desktop entry first (it is what the menu shows), then every
# installed file, the files the program writes beside itself at run time,
# and last the list and the uninstaller themselves.
set(lines "Framewell Uninstall" "${entry}" "${icon}")
set(dirs "")
foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(NOT destdir STREQUAL "")
    string(FIND "${f}" "${destdir}" at)
    if(at EQUAL 0)
      string(LENGTH "${destdir}" n)
      string(SUBSTRING "${f}" ${n} -1 f)
    endif()
  endif()
  cmake_path(NORMAL_PATH f)
  if(f STREQUAL entry OR f STREQUAL icon OR f STREQUAL "${prefix}/Uninstall")
    continue()
  endif()
  list(APPEND lines "${f}")
  get_filename_component(d "${f}" DIRECTORY)
  string(FIND "${d}/" "${prefix}/" at)
  while(at EQUAL 0 AND NOT d STREQUAL prefix)
    list(APPEND dirs "${d}")
    get_filename_component(d "${d}" DIRECTORY)
    string(FIND "${d}/" "${prefix}/" at)
  endwhile()
endforeach()
list(APPEND lines "${prefix}/Setup.ini" "${prefix}/User.ini" "${prefix}/Update.dat" "${prefix}/TaskList.jsonl"
                  "${prefix}/Uninstall.txt" "${prefix}/Uninstall")
# The user's own conversions and pictures may be in these: each goes only
# when it is empty.
foreach(d Output Snapshot Merge)
  list(APPEND lines "<DIR>${prefix}/${d}")
endforeach()
# Every other folder, deepest first; the last walk upward also takes the
# program folder once it is empty.
list(APPEND dirs "${prefix}/LibAV" "${prefix}/data" "${prefix}/Help")
list(REMOVE_DUPLICATES dirs)
list(SORT dirs ORDER DESCENDING)
foreach(d IN LISTS dirs)
  list(APPEND lines "<SDIR>${d}")
endforeach()
list(JOIN lines "\n" text)
file(WRITE "${destdir}${prefix}/Uninstall.txt" "${text}\n")
message(STATUS "Installing: ${destdir}${entry}")
message(STATUS "Installing: ${destdir}${prefix}/Uninstall.txt")
