# The message catalogue unit, library vci18n: T, the locale choice and the
# ten catalogues, gzipped at build time and embedded as byte arrays.
# Included from containers-plugin/CMakeLists.txt after vcplugin is defined.

set(VC_I18N_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VC_I18N_LOCALES de_DE en_US es_ES fr_FR it_IT ja_JA ko_KR pt_BR zh_Hans zh_Hant)

set(VC_I18N_CATALOGUES)
foreach(_locale IN LISTS VC_I18N_LOCALES)
  list(APPEND VC_I18N_CATALOGUES ${VC_I18N_DIR}/resources/${_locale}.all.json)
endforeach()

# Build-time tool; it lives beside the build tree's outputs, not in bin/.
# It decodes the catalogues with the program's own reader (catalogue.cpp).
add_executable(vc-embed-catalogues ${VC_I18N_DIR}/tools/embed_catalogues.cpp ${VC_I18N_DIR}/catalogue.cpp)
target_include_directories(vc-embed-catalogues PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vc-embed-catalogues PRIVATE ZLIB::ZLIB)
set_target_properties(vc-embed-catalogues PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/i18n)

set(VC_I18N_EMBEDDED ${CMAKE_CURRENT_BINARY_DIR}/i18n/catalogues.cpp)
add_custom_command(
  OUTPUT ${VC_I18N_EMBEDDED}
  COMMAND vc-embed-catalogues ${VC_I18N_EMBEDDED} containers-plugin/i18n/resources ${VC_I18N_CATALOGUES}
  DEPENDS vc-embed-catalogues ${VC_I18N_CATALOGUES}
  COMMENT "Compressing and embedding the message catalogues"
  VERBATIM)

file(GLOB VC_I18N_SOURCES CONFIGURE_DEPENDS ${VC_I18N_DIR}/*.cpp)
add_library(vci18n STATIC ${VC_I18N_SOURCES} ${VC_I18N_EMBEDDED})
target_include_directories(vci18n PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vci18n PRIVATE nlohmann_json::nlohmann_json ZLIB::ZLIB)

# vcplugin globs every source below containers-plugin/, this unit's too:
# build them once, here, and hand vcplugin the library instead.
get_target_property(_vc_plugin_sources vcplugin SOURCES)
list(FILTER _vc_plugin_sources EXCLUDE REGEX "/containers-plugin/i18n/")
set_property(TARGET vcplugin PROPERTY SOURCES ${_vc_plugin_sources})
target_link_libraries(vcplugin PUBLIC vci18n)
