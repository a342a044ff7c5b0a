# Cross-builds Orvane for 64-bit Windows with Debian's mingw-w64 (posix threads)
# against a prefix made by scripts/windows-toolchain: Qt 6.4 for the target in
# <prefix>/qt, static OpenSSL, libvterm and GoogleTest in <prefix>/deps. Debian's
# own Qt 6.4 supplies the host tools (moc, rcc, uic).
#
# The prefix comes from the cache variable ORVANE_WIN64_PREFIX, else the
# environment variable of that name, else the script's default cache folder.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORVANE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVANE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORVANE_WIN64_PREFIX AND DEFINED ENV{ORVANE_WIN64_PREFIX})
  set(ORVANE_WIN64_PREFIX "$ENV{ORVANE_WIN64_PREFIX}")
endif()
if(NOT ORVANE_WIN64_PREFIX)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(ORVANE_WIN64_PREFIX "$ENV{XDG_CACHE_HOME}/orvane/win64/prefix")
  else()
    set(ORVANE_WIN64_PREFIX "$ENV{HOME}/.cache/orvane/win64/prefix")
  endif()
endif()
if(NOT ORVANE_WIN64_PREFIX OR NOT EXISTS "${ORVANE_WIN64_PREFIX}/qt/lib/cmake/Qt6")
  message(FATAL_ERROR "No Windows toolchain prefix: run scripts/windows-toolchain and set "
                      "ORVANE_WIN64_PREFIX to the folder it prints (got '${ORVANE_WIN64_PREFIX}').")
endif()
set(ORVANE_WIN64_PREFIX "${ORVANE_WIN64_PREFIX}" CACHE PATH "The Windows toolchain prefix (qt/, deps/)")
# Try-compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ORVANE_WIN64_PREFIX}/qt" "${ORVANE_WIN64_PREFIX}/deps" /usr/${ORVANE_MINGW_TRIPLET})
set(CMAKE_PREFIX_PATH "${ORVANE_WIN64_PREFIX}/qt" "${ORVANE_WIN64_PREFIX}/deps")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests (and their discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;--prefix=${ORVANE_WIN64_PREFIX}")

# The host's Qt tools; their version matches the target's Qt.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

set(OPENSSL_ROOT_DIR "${ORVANE_WIN64_PREFIX}/deps" CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS ON CACHE BOOL "")
set(GTest_DIR "${ORVANE_WIN64_PREFIX}/deps/lib/cmake/GTest" CACHE PATH "")

# pkg-config finds only the target's .pc files (libvterm).
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WIN64_PREFIX}/deps/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# nlohmann/json is header-only: Debian's headers serve every target. Its package
# file finds the headers beside itself, so a copy of it in a folder that holds
# only those headers keeps the host's /usr/include out of the target's path.
set(_orvane_json "${CMAKE_BINARY_DIR}/host-json")
if(NOT EXISTS "${_orvane_json}/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake")
  file(MAKE_DIRECTORY "${_orvane_json}/include" "${_orvane_json}/share/cmake")
  file(CREATE_LINK /usr/include/nlohmann "${_orvane_json}/include/nlohmann" SYMBOLIC)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION "${_orvane_json}/share/cmake")
endif()
set(nlohmann_json_DIR "${_orvane_json}/share/cmake/nlohmann_json" CACHE PATH "")
