# Writes the build stamp that `--version` prints: the commit the source tree is at and the time
# of the build. Run by the build each time (cmake -P), so a commit made after configuring is
# still the one named; the file is rewritten only when its text changes, so an unchanged stamp
# rebuilds nothing and a new one recompiles this one small file and links the program again.
#
#   cmake -DSOURCE_DIR=<tree> -DOUT=<file.cpp> [-DEPOCH=<seconds>] -P BuildStamp.cmake
#
# The commit is "unknown" when the tree is not the top of a git checkout (a source tarball
# unpacked inside some other checkout names that one's commit otherwise) or git is missing.
# The time follows SOURCE_DATE_EPOCH, from the environment or as configured (EPOCH), so a
# repeated build makes the same file; without it, a stamp keeps the time it was first written
# for its commit, which is when this build folder first built that commit.
cmake_minimum_required(VERSION 3.20)

set(_commit unknown)
find_program(_git git)
if(_git)
  execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-parse --show-toplevel HEAD
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0)
    string(REPLACE "\n" ";" _out "${_out}")
    list(LENGTH _out _n)
    if(_n EQUAL 2)
      list(GET _out 0 _top)
      list(GET _out 1 _head)
      file(REAL_PATH "${_top}" _top)
      file(REAL_PATH "${SOURCE_DIR}" _source)
      if(_top STREQUAL _source AND _head MATCHES "^[0-9a-f]+$")
        set(_commit "${_head}")
      endif()
    endif()
  endif()
endif()

set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()

set(_format "%Y-%m-%dT%H:%M:%SZ")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  string(TIMESTAMP _time "${_format}" UTC)
elseif(NOT "${EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
  string(TIMESTAMP _time "${_format}" UTC)
elseif(_old MATCHES "return {\"${_commit}\", \"([0-9TZ:-]+)\"};")
  set(_time "${CMAKE_MATCH_1}")
else()
  string(TIMESTAMP _time "${_format}" UTC)
endif()

set(_text "// Written by cmake/BuildStamp.cmake at build time.
#include \"main/build_stamp.hpp\"

vc::BuildStamp vc::ThisBuild() { return {\"${_commit}\", \"${_time}\"}; }
")
if(NOT _text STREQUAL _old)
  file(WRITE "${OUT}" "${_text}")
endif()
