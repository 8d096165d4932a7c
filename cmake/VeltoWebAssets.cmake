# The interface build: `npm run build` in web/, then pack_web_assets.py turns
# web/dist into a compressed blob plus a C++ table linked into velto_desktop.
# Also builds the window module (GTK, WebKitGTK, the tray indicator) and links
# the desktop library with brotli.
find_program(NPM_PROGRAM npm REQUIRED)
# Debian's interpreter, which has the brotli module (python3-brotli).
find_program(VELTO_PACK_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
pkg_check_modules(VELTO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
pkg_check_modules(VELTO_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

option(VELTO_DEV_SERVER "Load the interface from the Vite development server (http://localhost:5273/)" OFF)

# A cache entry so that a test build can pack the interface of another checkout.
set(VELTO_WEB_DIR ${CMAKE_SOURCE_DIR}/web CACHE PATH "The interface project packed into the program")
set(VELTO_WEB_GEN ${CMAKE_BINARY_DIR}/generated/web)
file(GLOB_RECURSE VELTO_WEB_INPUTS CONFIGURE_DEPENDS
  ${VELTO_WEB_DIR}/src/*.ts ${VELTO_WEB_DIR}/src/*.tsx ${VELTO_WEB_DIR}/src/*.css
  ${VELTO_WEB_DIR}/public/*
  ${VELTO_WEB_DIR}/mobile/*.ts ${VELTO_WEB_DIR}/mobile/*.css
  ${VELTO_WEB_DIR}/studio/*.ts ${VELTO_WEB_DIR}/studio/*.css
  ${VELTO_WEB_DIR}/pet/*.ts ${VELTO_WEB_DIR}/pet/*.css)
list(APPEND VELTO_WEB_INPUTS
  ${VELTO_WEB_DIR}/mobile/index.html ${VELTO_WEB_DIR}/vite.mobile.config.ts
  ${VELTO_WEB_DIR}/index.html ${VELTO_WEB_DIR}/pet/index.html ${VELTO_WEB_DIR}/studio/index.html ${VELTO_WEB_DIR}/vite.config.ts ${VELTO_WEB_DIR}/package.json
  ${VELTO_WEB_DIR}/hosts.json ${VELTO_WEB_DIR}/tailwind.config.js ${VELTO_WEB_DIR}/postcss.config.js)

add_custom_command(
  OUTPUT ${VELTO_WEB_GEN}/dist.stamp
  COMMAND ${NPM_PROGRAM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${VELTO_WEB_GEN}/dist.stamp
  WORKING_DIRECTORY ${VELTO_WEB_DIR}
  DEPENDS ${VELTO_WEB_INPUTS}
  COMMENT "Building the interface (npm run build)"
  VERBATIM)

add_custom_command(
  OUTPUT ${VELTO_WEB_GEN}/web_assets_table.cpp ${VELTO_WEB_GEN}/web_assets_blob.S ${VELTO_WEB_GEN}/web_assets.blob
  COMMAND ${VELTO_PACK_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/pack_web_assets.py
          ${VELTO_WEB_DIR}/dist ${VELTO_WEB_DIR}/shell/velto_shell.js ${VELTO_WEB_DIR}/hosts.json ${VELTO_WEB_GEN}
  DEPENDS ${VELTO_WEB_GEN}/dist.stamp ${CMAKE_SOURCE_DIR}/cmake/pack_web_assets.py
          ${VELTO_WEB_DIR}/shell/velto_shell.js ${VELTO_WEB_DIR}/hosts.json
  COMMENT "Packing the interface into the program"
  VERBATIM)

# The phone page: one document, embedded into the remote-access library.
add_custom_command(
  OUTPUT ${VELTO_WEB_GEN}/built_mobile_page.cpp
  COMMAND ${VELTO_PACK_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/embed_mobile_page.py
          ${VELTO_WEB_DIR}/dist-mobile/index.html ${VELTO_WEB_GEN}/built_mobile_page.cpp
  DEPENDS ${VELTO_WEB_GEN}/dist.stamp ${CMAKE_SOURCE_DIR}/cmake/embed_mobile_page.py
  COMMENT "Embedding the phone page into the program"
  VERBATIM)
target_sources(velto_remote PRIVATE ${VELTO_WEB_GEN}/built_mobile_page.cpp)

enable_language(ASM)
set_source_files_properties(${VELTO_WEB_GEN}/web_assets_blob.S PROPERTIES
  OBJECT_DEPENDS ${VELTO_WEB_GEN}/web_assets.blob)
target_sources(velto_desktop PRIVATE ${VELTO_WEB_GEN}/web_assets_table.cpp ${VELTO_WEB_GEN}/web_assets_blob.S)
target_link_libraries(velto_desktop PUBLIC PkgConfig::VELTO_BROTLI)

# The window host's objects, built position-independent: the module is made
# of them, and the tests and benchmarks link them directly.
add_library(velto_window OBJECT ${VELTO_WINDOW_MODULE_SOURCES})
set_target_properties(velto_window PROPERTIES POSITION_INDEPENDENT_CODE ON)
velto_target_warnings(velto_window)
target_include_directories(velto_window PRIVATE ${CMAKE_BINARY_DIR}/floors/desktop)
target_link_libraries(velto_window PUBLIC PkgConfig::VELTO_GTK velto_desktop)
# The module holds only the window host: every other symbol comes from velto,
# so it links GTK and WebKitGTK (and Xlib with its Shape extension, which GTK
# maps anyway) and nothing of the floors.
pkg_check_modules(VELTO_WINDOW_X11 REQUIRED IMPORTED_TARGET x11 xext)
add_library(velto-window MODULE $<TARGET_OBJECTS:velto_window>)
set_target_properties(velto-window PROPERTIES PREFIX "")
target_link_libraries(velto-window PRIVATE PkgConfig::VELTO_GTK PkgConfig::VELTO_WINDOW_X11)
target_link_options(velto-window PRIVATE -Wl,--as-needed)
target_compile_definitions(velto_desktop PRIVATE VELTO_WEB_SOURCE_DIR="${VELTO_WEB_DIR}")
if(VELTO_DEV_SERVER)
  target_compile_definitions(velto_desktop PUBLIC VELTO_DEV_SERVER=1)
endif()
