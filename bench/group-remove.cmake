# The service side of bench/group-remove.
if(TARGET vcsandbox)
  add_executable(group-remove-sandbox ${CMAKE_CURRENT_LIST_DIR}/group-remove-sandbox.cpp)
  target_link_libraries(group-remove-sandbox PRIVATE vcsandbox)
endif()
