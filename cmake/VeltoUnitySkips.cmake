# Library files compiled on their own rather than in a unity batch: their
# file-local names clash with a neighbour's, or they include headers (X11)
# whose macros break the files batched after them.
set(VELTO_UNITY_SKIPS
  src/agent/commands.cpp
  src/backends/commands.cpp
  src/backends/lmstudio_install.cpp
  src/backends/local_api/commands.cpp
  src/backends/local_api/pipeline.cpp
  src/backends/proxy_commands.cpp
  src/comfy/comfy_locate.cpp
  src/comfy/comfy_python.cpp
  src/comfy/comfy_status.cpp
  src/comfy/commands.cpp
  src/comfy/cors_fix.cpp
  src/comfy/node_restore.cpp
  src/comfy/release_backends.cpp
  src/comfy/ws_bridge.cpp
  src/core/minisign.cpp
  src/engine/model_names.cpp
  src/files/character_names.cpp
  src/files/chat_transfer.cpp
  src/files/cloud_transfer.cpp
  src/files/download_task.cpp
  src/files/file_read_tools.cpp
  src/files/file_write_tools.cpp
  src/files/model_folder_commands.cpp
  src/image/mlx_generate.cpp
  src/image/mlx_install.cpp
  src/media/video_job_args.cpp
  src/media/video_model_install.cpp
  src/media/video_store.cpp
  src/net/async_http.cpp
  src/net/http_server.cpp
  src/platform/image_decode.cpp
  src/platform/x11/x11_input.cpp
  src/platform/x11/x11_key_listener.cpp
  src/platform/x11/x11_shortcuts.cpp
  src/python/engine_envs.cpp
  src/python/env_check.cpp
  src/python/pip_output_text.cpp
  src/remote/agent_tool.cpp
  src/remote/commands.cpp
  src/remote/pairing.cpp
  src/remote/tunnel_start.cpp
  src/training/training_sets.cpp
  src/voice/voice_setup.cpp
)
list(TRANSFORM VELTO_UNITY_SKIPS PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${VELTO_UNITY_SKIPS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
