# Install-time script: copies every project header that VORN_HEADER_ROOT
# reaches through quoted includes from VORN_HEADER_SOURCE to VORN_HEADER_DEST,
# keeping the paths the includes name. Includes of "vorn/..." are the public
# headers, installed on their own.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(pending "${VORN_HEADER_ROOT}")
set(seen "")
while(pending)
  list(POP_FRONT pending file)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" rel "${line}")
    if(rel MATCHES "^vorn/" OR rel IN_LIST seen)
      continue()
    endif()
    if(NOT EXISTS "${VORN_HEADER_SOURCE}/${rel}")
      message(FATAL_ERROR "${file} includes \"${rel}\", which is not under ${VORN_HEADER_SOURCE}")
    endif()
    list(APPEND seen "${rel}")
    list(APPEND pending "${VORN_HEADER_SOURCE}/${rel}")
    get_filename_component(relDir "${rel}" DIRECTORY)
    file(INSTALL "${VORN_HEADER_SOURCE}/${rel}" DESTINATION "${VORN_HEADER_DEST}/${relDir}")
  endforeach()
endwhile()
cmake_policy(POP)
