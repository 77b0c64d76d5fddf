# The one-request floor the service-call benchmarks compare against (bench/groups).
add_executable(bench-floor ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(bench-floor PRIVATE OpenSSL::SSL OpenSSL::Crypto)

# The same client with OpenSSL linked statically, to weigh a static OpenSSL against the shared one.
find_library(VC_LIBSSL_STATIC libssl.a)
find_library(VC_LIBCRYPTO_STATIC libcrypto.a)
if(VC_LIBSSL_STATIC AND VC_LIBCRYPTO_STATIC)
  add_executable(bench-floor-static-ssl ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
  target_include_directories(bench-floor-static-ssl PRIVATE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(bench-floor-static-ssl PRIVATE ${VC_LIBSSL_STATIC} ${VC_LIBCRYPTO_STATIC} Threads::Threads ${CMAKE_DL_LIBS})
endif()
