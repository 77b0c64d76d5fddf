# The latency relay: a library for bench/round-trips and the end-to-end counts test,
# and a program to put a delay in front of any local service by hand.
add_library(vclatencyrelay STATIC ${CMAKE_CURRENT_LIST_DIR}/latency_relay.cpp)
target_include_directories(vclatencyrelay PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vclatencyrelay PUBLIC Threads::Threads)
add_executable(bench-latency-relay ${CMAKE_CURRENT_LIST_DIR}/latency-relay-main.cpp)
target_link_libraries(bench-latency-relay PRIVATE vclatencyrelay)
