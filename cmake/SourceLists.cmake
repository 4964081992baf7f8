# Helpers for the explicit source lists of the project's CMake files.
#
# Every source file is named in a CMakeLists.txt; nothing is globbed into a target. Two
# mistakes are caught at configure time with a message that names the file:
#   - a listed file that does not exist (renamed or deleted without updating the list);
#   - a file in a listed folder that no list names (added without updating the list),
#     which would otherwise surface later as an undefined reference at link time.

# vostrel_require_sources(<base dir> <file>...)
# Fails when a named file does not exist under <base dir>.
function(vostrel_require_sources base)
  set(missing)
  foreach(f ${ARGN})
    if(NOT EXISTS "${base}/${f}")
      list(APPEND missing "${f}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR
      "Source files listed in ${CMAKE_CURRENT_LIST_FILE} do not exist:\n  ${text}\n"
      "Remove them from the list or restore them.")
  endif()
endfunction()

# vostrel_check_unlisted(<base dir> PATTERNS <glob>... LISTED <file>...)
# Fails when a file matching one of the patterns (relative to <base dir>) is not among the
# listed files. The glob only checks the lists; it never adds a file to a target.
function(vostrel_check_unlisted base)
  cmake_parse_arguments(ARG "" "" "PATTERNS;LISTED" ${ARGN})
  set(globs)
  foreach(p ${ARG_PATTERNS})
    list(APPEND globs "${base}/${p}")
  endforeach()
  file(GLOB present CONFIGURE_DEPENDS RELATIVE "${base}" ${globs})
  set(unlisted)
  foreach(f ${present})
    list(FIND ARG_LISTED "${f}" at)
    if(at EQUAL -1)
      list(APPEND unlisted "${f}")
    endif()
  endforeach()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR
      "Source files that no list in ${CMAKE_CURRENT_LIST_FILE} names:\n  ${text}\n"
      "Add each to its folder's list there (or delete it if it is a leftover).")
  endif()
endfunction()
