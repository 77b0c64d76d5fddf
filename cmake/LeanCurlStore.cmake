# Puts a freshly built lean libcurl (LIB) into the shared store folder (STORE) for other build
# folders. Another build may be storing the same key at the same time: each writes a folder of
# its own and renames it into place, so a reader sees the whole library or none.
cmake_minimum_required(VERSION 3.21)
if(EXISTS "${STORE}/READY")
  return()
endif()
string(RANDOM LENGTH 8 _suffix)
set(_tmp "${STORE}.tmp-${_suffix}")
file(REMOVE_RECURSE "${_tmp}")
file(MAKE_DIRECTORY "${_tmp}/lib")
file(COPY "${LIB}" DESTINATION "${_tmp}/lib")
file(TOUCH "${_tmp}/READY")
file(RENAME "${_tmp}" "${STORE}" RESULT _failed)
if(_failed)
  # Someone else stored it first; theirs is the same library.
  file(REMOVE_RECURSE "${_tmp}")
endif()
