# bench/round-trips: every service command through the latency relay, beside curl.
if(TARGET vcsandbox)
  add_executable(bench-round-trips ${CMAKE_CURRENT_LIST_DIR}/round-trips.cpp)
  target_link_libraries(bench-round-trips PRIVATE vcsandbox vclatencyrelay)
  target_compile_definitions(bench-round-trips PRIVATE
    VC_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" VC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
