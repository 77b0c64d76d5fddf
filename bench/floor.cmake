# The one-request floor the service-call benchmarks compare against (bench/groups).
add_executable(bench-floor ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(bench-floor PRIVATE OpenSSL::SSL OpenSSL::Crypto)
