# The WebSocket module Orvane links: target orvane_websockets.
#
# Qt WebSockets up to 6.8 decodes each text frame's UTF-8 on its own, so a text
# message whose fragment boundary falls inside a character is refused with 1007,
# and it accepts masked frames from a server. On every system the module is
# compiled here, as a static library, from Qt WebSockets 6.8.2's source
# (unpacked by scripts/qtwebsockets-source into ORVANE_QTWEBSOCKETS_SOURCE) with
# the patches that mend both and make it build against Qt 6.4, whose private
# headers it needs (Debian: qt6-base-private-dev; the Windows prefix has them).
# Without that source the Qt6::WebSockets found beside Qt is linked and
# ORVANE_WEBSOCKETS_PATCHED is OFF.

if(DEFINED ENV{ORVANE_CACHE_DIR})
  set(_orvane_cache "$ENV{ORVANE_CACHE_DIR}")
elseif(DEFINED ENV{ORVANE_CACHE})
  set(_orvane_cache "$ENV{ORVANE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_orvane_cache "$ENV{XDG_CACHE_HOME}/orvane")
else()
  set(_orvane_cache "$ENV{HOME}/.cache/orvane")
endif()
set(ORVANE_QTWEBSOCKETS_SOURCE "${_orvane_cache}/qtwebsockets-6.8.2" CACHE PATH
  "Unpacked source of Qt WebSockets 6.8.2 (scripts/qtwebsockets-source)")

set(_ws_patches
  "${CMAKE_CURRENT_LIST_DIR}/qtwebsockets/whole-message-utf8-and-masked-server-frames.patch"
  "${CMAKE_CURRENT_LIST_DIR}/qtwebsockets/qt64-compat.patch")

set(ORVANE_WEBSOCKETS_PATCHED OFF)
# Qt 6.4 defines the private targets with its modules (headers: qt6-base-private-dev).
if(EXISTS "${ORVANE_QTWEBSOCKETS_SOURCE}/src/websockets/qwebsocketdataprocessor.cpp"
   AND TARGET Qt6::CorePrivate AND TARGET Qt6::NetworkPrivate)
  # A patched copy of the sources in the build tree, made again when a patch changes.
  set(_ws_copy "${CMAKE_BINARY_DIR}/qtwebsockets")
  set(_ws_stamp_text "${ORVANE_QTWEBSOCKETS_SOURCE}")
  foreach(patch IN LISTS _ws_patches)
    file(SHA256 "${patch}" _hash)
    string(APPEND _ws_stamp_text " ${_hash}")
  endforeach()
  set(_ws_stamp "")
  if(EXISTS "${_ws_copy}/stamp")
    file(READ "${_ws_copy}/stamp" _ws_stamp)
  endif()
  if(NOT _ws_stamp STREQUAL _ws_stamp_text)
    file(REMOVE_RECURSE "${_ws_copy}")
    file(MAKE_DIRECTORY "${_ws_copy}/src")
    file(COPY "${ORVANE_QTWEBSOCKETS_SOURCE}/src/websockets" DESTINATION "${_ws_copy}/src"
      PATTERN doc EXCLUDE)
    foreach(patch IN LISTS _ws_patches)
      execute_process(COMMAND patch -p1 -s -N -i "${patch}" WORKING_DIRECTORY "${_ws_copy}"
        RESULT_VARIABLE _ws_result)
      if(NOT _ws_result EQUAL 0)
        message(FATAL_ERROR "Qt WebSockets: ${patch} does not apply to ${ORVANE_QTWEBSOCKETS_SOURCE}")
      endif()
    endforeach()
    # Consumers include <QWebSocket> and <QtWebSockets/...>: a header folder like Qt's.
    set(_ws_include "${_ws_copy}/include/QtWebSockets")
    file(MAKE_DIRECTORY "${_ws_include}")
    file(GLOB _ws_headers "${_ws_copy}/src/websockets/*.h")
    foreach(header IN LISTS _ws_headers)
      get_filename_component(name "${header}" NAME)
      file(WRITE "${_ws_include}/${name}" "#include \"${header}\"\n")
    endforeach()
    file(COPY "${CMAKE_CURRENT_LIST_DIR}/qtwebsockets/shims/QtWebSockets/qtwebsocketsexports.h"
      DESTINATION "${_ws_include}")
    foreach(class QWebSocket QWebSocketServer QWebSocketProtocol QWebSocketHandshakeOptions
                  QWebSocketCorsAuthenticator QMaskGenerator)
      string(TOLOWER "${class}" lower)
      file(WRITE "${_ws_include}/${class}" "#include \"${lower}.h\"\n")
    endforeach()
    file(WRITE "${_ws_copy}/stamp" "${_ws_stamp_text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ws_patches})

  file(GLOB _ws_sources "${_ws_copy}/src/websockets/*.cpp")
  list(FILTER _ws_sources EXCLUDE REGEX "_wasm_p\\.cpp$")
  add_library(orvane_websockets STATIC ${_ws_sources})
  set_target_properties(orvane_websockets PROPERTIES AUTOMOC ON)
  target_include_directories(orvane_websockets
    PUBLIC "${_ws_copy}/include" "${_ws_copy}/include/QtWebSockets"
    PRIVATE "${CMAKE_CURRENT_LIST_DIR}/qtwebsockets/shims" "${_ws_copy}/src/websockets")
  target_compile_definitions(orvane_websockets PUBLIC ORVANE_WEBSOCKETS_PATCHED
    PRIVATE QT_NO_CONTEXTLESS_CONNECT QT_BUILD_WEBSOCKETS_LIB)
  # Third-party code: its own warnings are not this project's to fail on.
  target_compile_options(orvane_websockets PRIVATE -w)
  # Its signals carry close codes as QWebSocketProtocol::CloseCode, whose range
  # does not cover the application codes (3000-4999) it passes on.
  if(ORVANE_SANITIZE OR ORVANE_FUZZ)
    target_compile_options(orvane_websockets PRIVATE -fno-sanitize=enum)
  endif()
  target_link_libraries(orvane_websockets PUBLIC Qt6::Core Qt6::Network PRIVATE Qt6::CorePrivate Qt6::NetworkPrivate)
  set(ORVANE_WEBSOCKETS_PATCHED ON)
  message(STATUS "Qt WebSockets: built from ${ORVANE_QTWEBSOCKETS_SOURCE} with its patches")
else()
  set(_ws_missing "no source in ${ORVANE_QTWEBSOCKETS_SOURCE} (run scripts/qtwebsockets-source) or no private Qt headers")
  find_package(Qt6 QUIET COMPONENTS WebSockets)
  if(NOT TARGET Qt6::WebSockets)
    message(FATAL_ERROR "Qt WebSockets: ${_ws_missing}, and no Qt6WebSockets beside Qt")
  endif()
  add_library(orvane_websockets INTERFACE)
  target_link_libraries(orvane_websockets INTERFACE Qt6::WebSockets)
  message(WARNING "Qt WebSockets: ${_ws_missing}; linking the Qt WebSockets found beside Qt, "
    "which refuses text messages split inside a character and accepts masked frames from a server")
endif()
