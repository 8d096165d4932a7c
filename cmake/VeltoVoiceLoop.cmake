# The voice loop's resource folder, "resources/voice_loop": the sidecar
# package, its pinned requirements.txt, models.json (the voice models, each
# file a hub address at a pinned revision; the hub's listing gives the digests
# and sizes the list leaves out) and python.json (the private Python's own
# pinned builds, printed by a small build-time program, so builds without a
# digest are left out). A release may ship another models.json, with its
# digests pinned, through VELTO_VOICE_MODELS_JSON.
set(VELTO_VOICE_MODELS_JSON "" CACHE FILEPATH "A models.json of the voice loop to ship instead of the source tree's")

set(voice_loop_source ${CMAKE_SOURCE_DIR}/resources/voice_loop)
set(voice_loop_build ${CMAKE_BINARY_DIR}/resources/voice_loop)
foreach(file kh_voice_loop/__init__.py kh_voice_loop/__main__.py requirements.txt)
  configure_file(${voice_loop_source}/${file} ${voice_loop_build}/${file} COPYONLY)
endforeach()
if(VELTO_VOICE_MODELS_JSON)
  configure_file(${VELTO_VOICE_MODELS_JSON} ${voice_loop_build}/models.json COPYONLY)
else()
  configure_file(${voice_loop_source}/models.json ${voice_loop_build}/models.json COPYONLY)
endif()

add_executable(velto-voice-python-list packaging/voice_loop_python_list.cpp)
velto_target_warnings(velto-voice-python-list)
velto_link_all_subsystems(velto-voice-python-list)
add_custom_command(OUTPUT ${voice_loop_build}/python.json
  COMMAND velto-voice-python-list > ${voice_loop_build}/python.json
  DEPENDS velto-voice-python-list
  COMMENT "Writing the voice loop's python.json")
add_custom_target(velto-voice-loop-resources ALL DEPENDS ${voice_loop_build}/python.json)
add_dependencies(velto velto-voice-loop-resources)

install(DIRECTORY ${voice_loop_build}/ DESTINATION lib/velto-ai/resources/voice_loop
  PATTERN "__pycache__" EXCLUDE)
