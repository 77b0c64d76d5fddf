# Start-up floor for bench/startup: libssl and libcrypto only.
add_executable(bench-trivial-ssl ${CMAKE_CURRENT_LIST_DIR}/trivial-ssl.cpp)
target_link_options(bench-trivial-ssl PRIVATE -Wl,--no-as-needed -static-libstdc++ -static-libgcc)
target_link_libraries(bench-trivial-ssl PRIVATE OpenSSL::SSL OpenSSL::Crypto)
