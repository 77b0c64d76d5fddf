# The service side of bench/lists-memory: lists of a chosen size, made as they are sent.
add_executable(lists-memory-server ${CMAKE_CURRENT_LIST_DIR}/lists-memory-server.cpp)
target_link_libraries(lists-memory-server PRIVATE Threads::Threads)
