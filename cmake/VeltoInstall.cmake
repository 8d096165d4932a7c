# `cmake --install` lays the program out as an installed Linux application:
#   bin/velto                                   the program
#   lib/velto-ai/                               its helper programs (the engine)
#                                               and the window module
#   share/velto-ai/                             data it ships beside itself
#   share/applications/velto-ai.desktop         the desktop entry
#   share/icons/hicolor/<size>/apps/velto-ai.png
# The program finds these relative to its own folder (src/platform/
# resource_paths.h), so the folders are fixed here rather than taken from
# GNUInstallDirs, whose library folder may be a multiarch one.
# The interface is packed into velto itself, so share/velto-ai holds nothing yet.
install(TARGETS velto RUNTIME DESTINATION bin)
install(TARGETS velto-window LIBRARY DESTINATION lib/velto-ai)
if(TARGET kh-llama-server)
  install(TARGETS kh-llama-server RUNTIME DESTINATION lib/velto-ai)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velto-ai.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/web/public/favicon.png
  DESTINATION share/icons/hicolor/32x32/apps RENAME velto-ai.png)
install(FILES ${CMAKE_SOURCE_DIR}/web/public/velto-logo.png
  DESTINATION share/icons/hicolor/96x96/apps RENAME velto-ai.png)
# The speech-to-text server script, in the resource folder's "resources"; a
# program run from its build folder finds the copy made beside it there.
install(FILES ${CMAKE_SOURCE_DIR}/web/public/whisper_server.py DESTINATION lib/velto-ai/resources)
configure_file(${CMAKE_SOURCE_DIR}/web/public/whisper_server.py ${CMAKE_BINARY_DIR}/resources/whisper_server.py COPYONLY)
