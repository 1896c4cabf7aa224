# Fails when a source file includes a header of a module above its own, by the
# layering rule of the README:
#
#   app -> devices, overview, traffic, tools -> inventory -> scanner -> kit, base -> platform -> wire
#
# A file may include headers of its own folder and of any lower level; kit may
# include base (not the other way round); the four feature folders never
# include each other; platform may use the wire reader, wire includes nothing
# of ours. Run as: cmake -DSRC=<src folder> -P includes.cmake
if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "includes.cmake: SRC must name the src folder")
endif()

set(level_app 6)
set(level_devices 5)
set(level_overview 5)
set(level_traffic 5)
set(level_tools 5)
set(level_inventory 4)
set(level_scanner 3)
set(level_kit 2)
set(level_base 2)
set(level_platform 1)
set(level_wire 0)

# May folder `from` include a header of folder `to`?
function(allowed from to out)
  if(from STREQUAL to OR (from STREQUAL "kit" AND to STREQUAL "base"))
    set(${out} TRUE PARENT_SCOPE)
  elseif(level_${to} LESS level_${from})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp" "${SRC}/*.S")
set(faults "")
set(checked 0)
foreach(rel IN LISTS files)
  string(REGEX MATCH "^[^/]+" from "${rel}")
  if(rel STREQUAL from OR NOT DEFINED level_${from})
    string(APPEND faults "\n  ${rel}: not in a module folder")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SRC}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" to "${header}")
    if(header STREQUAL to OR NOT DEFINED level_${to})
      continue() # a header of a library or of the same folder written without its folder
    endif()
    allowed(${from} ${to} ok)
    if(NOT ok)
      string(APPEND faults "\n  ${rel} includes ${header} (${from} may not include ${to})")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "includes.cmake: no source files under ${SRC}")
endif()
if(faults)
  message(FATAL_ERROR "Includes that point up or across:${faults}")
endif()
message(STATUS "${checked} files: every include points down")
