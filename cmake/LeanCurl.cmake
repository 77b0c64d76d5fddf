# Provides CURL::libcurl.
#
# By default it is a static libcurl made from the distribution's curl source package
# (scripts/fetch-curl-source puts it in .cache/curl-source) with HTTP and HTTPS only, OpenSSL,
# zlib and proxies: the distribution's shared libcurl pulls in some thirty libraries this plugin
# never uses, and loading them is a large part of every command's start-up. It is built once by
# curl's own CMake build and kept in .cache/lean-curl-<key>/ (VC_LEAN_CURL_CACHE_DIR), the key
# being a hash of the curl version, the C compiler and the options below: every other build
# folder with the same key (the package's, the sanitizers', a fresh build/) links that copy
# instead of building it again.
#
# VC_SYSTEM_CURL=ON, or no fetched source, uses the system libcurl instead.

option(VC_SYSTEM_CURL "Link the system's shared libcurl instead of the lean static one" OFF)
set(VC_CURL_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/curl-source" CACHE PATH
  "Unpacked curl source package (scripts/fetch-curl-source fills it)")

find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Only linking needs the library; sources need its headers, which the source tree has. So the
# libraries compile while curl's build configures and compiles (a minute, much of it on one
# core), and only programs, which link it, wait for it. Called once every target exists.
function(vc_link_after_lean_curl)
  if(NOT TARGET lean_curl)
    return()
  endif()
  set(_dirs "${PROJECT_SOURCE_DIR}")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        add_dependencies(${_t} lean_curl)
      endif()
    endforeach()
    get_property(_sub DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
  endwhile()
endfunction()

set(_vc_curl_ready FALSE)
if(NOT VC_SYSTEM_CURL)
  if(EXISTS "${VC_CURL_SOURCE_DIR}/READY" AND EXISTS "${VC_CURL_SOURCE_DIR}/CMakeLists.txt"
     AND EXISTS "${VC_CURL_SOURCE_DIR}/include/curl/curl.h")
    set(_vc_curl_ready TRUE)
  else()
    message(STATUS "Lean libcurl: no curl source in ${VC_CURL_SOURCE_DIR}; "
      "using the system libcurl. Run scripts/fetch-curl-source (scripts/install-deps does) "
      "and configure again to build the lean one.")
  endif()
endif()

if(NOT _vc_curl_ready)
  find_package(CURL REQUIRED)
  set(VC_LEAN_CURL OFF)
  return()
endif()

include(ExternalProject)
file(READ "${VC_CURL_SOURCE_DIR}/READY" _vc_curl_version)
string(STRIP "${_vc_curl_version}" _vc_curl_version)
message(STATUS "Lean libcurl: static, HTTP and HTTPS only, from curl ${_vc_curl_version}")

set(VC_LEAN_CURL_CACHE_DIR "${PROJECT_SOURCE_DIR}/.cache" CACHE PATH
  "Where built lean libcurls are kept for every build folder to share")

# The C compiler is named to curl's build, so that the key says which one made the library.
enable_language(C)
set(_vc_curl_launcher "")
find_program(VC_CCACHE_FOR_CURL ccache)
if(VC_CCACHE_FOR_CURL)
  set(_vc_curl_launcher "-DCMAKE_C_COMPILER_LAUNCHER=${VC_CCACHE_FOR_CURL}")
endif()
set(_vc_curl_options
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  -DCURL_ENABLE_EXPORT_TARGET=OFF
  -DHTTP_ONLY=ON
  -DCURL_USE_OPENSSL=ON
  "-DOPENSSL_ROOT_DIR=${OPENSSL_ROOT_DIR}"
  -DCURL_ZLIB=ON
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DUSE_LIBIDN2=OFF
  -DUSE_NGHTTP2=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DENABLE_THREADED_RESOLVER=ON
  # The distribution's defaults, so the system roots are found the same way.
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
  -DCURL_CA_PATH=/etc/ssl/certs)
# It is part of the program that ships, and it reads what the network sends: the same hardening
# as the plugin's own code (its build is always optimised, so the checked calls apply).
if(VC_HARDENING)
  list(APPEND _vc_curl_options "-DCMAKE_C_FLAGS=-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
endif()
# The launcher changes how the library is made, not what it is, so it stays out of the key.
string(SHA256 _vc_curl_key "${_vc_curl_version}|${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}|\
${CMAKE_SYSTEM_PROCESSOR}|${_vc_curl_options}")
string(SUBSTRING "${_vc_curl_key}" 0 16 _vc_curl_key)
set(_vc_curl_store "${VC_LEAN_CURL_CACHE_DIR}/lean-curl-${_vc_curl_key}")

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
if(EXISTS "${_vc_curl_store}/READY" AND EXISTS "${_vc_curl_store}/lib/libcurl.a")
  message(STATUS "Lean libcurl: reusing ${_vc_curl_store}")
  set(_vc_curl_lib "${_vc_curl_store}/lib/libcurl.a")
else()
  set(_vc_curl_bin "${CMAKE_BINARY_DIR}/lean-curl")
  set(_vc_curl_lib "${_vc_curl_bin}/lib/libcurl.a")
  ExternalProject_Add(lean_curl
    SOURCE_DIR "${VC_CURL_SOURCE_DIR}"
    BINARY_DIR "${_vc_curl_bin}"
    CMAKE_ARGS ${_vc_curl_launcher} ${_vc_curl_options}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target libcurl
    # Kept for the next build folder; this one links its own copy.
    INSTALL_COMMAND ${CMAKE_COMMAND} "-DLIB=${_vc_curl_lib}" "-DSTORE=${_vc_curl_store}"
      -P "${CMAKE_CURRENT_LIST_DIR}/LeanCurlStore.cmake"
    BUILD_BYPRODUCTS "${_vc_curl_lib}"
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
endif()

set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${_vc_curl_lib}"
  INTERFACE_INCLUDE_DIRECTORIES "${VC_CURL_SOURCE_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
set(CURL_FOUND TRUE)
set(VC_LEAN_CURL ON)

