# Load test of the stand-in service (bench/sandbox-load runs it).
if(TARGET vcsandbox)
  add_executable(sandbox-load ${CMAKE_CURRENT_LIST_DIR}/sandbox-load.cpp)
  target_link_libraries(sandbox-load PRIVATE vcsandbox CURL::libcurl)
endif()
