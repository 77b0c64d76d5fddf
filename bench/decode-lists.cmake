# Decoding a long list of groups: the plugin's reader beside the JSON library's
# SAX interface and document tree, and simdjson when it is installed
# (libsimdjson-dev; only this comparison uses it).
add_executable(bench-decode-lists ${CMAKE_CURRENT_LIST_DIR}/decode-lists.cpp)
target_link_libraries(bench-decode-lists PRIVATE vcplugin nlohmann_json::nlohmann_json)
find_package(simdjson CONFIG QUIET)
if(simdjson_FOUND)
  target_link_libraries(bench-decode-lists PRIVATE simdjson::simdjson)
  target_compile_definitions(bench-decode-lists PRIVATE VC_BENCH_SIMDJSON)
endif()
