#include "voice/commands.h"

namespace velto::voice {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("install_tts"));
  table.add(placeholder("install_tts_status"));
  table.add(placeholder("install_whisper"));
  table.add(placeholder("install_whisper_status"));
  table.add(placeholder("installed_piper_voices"));
  table.add(placeholder("tts_status"));
  table.add(placeholder("download_voice"));
  table.add(placeholder("synthesize"));
  table.add(placeholder("synthesize_external"));
  table.add(placeholder("voice_loop_install_cancel"));
  table.add(placeholder("voice_loop_install_status"));
  table.add(placeholder("voice_loop_install"));
  table.add(placeholder("voice_loop_requirements"));
  table.add(placeholder("voice_loop_set_voice"));
  table.add(placeholder("voice_loop_start"));
  table.add(placeholder("voice_loop_status"));
  table.add(placeholder("voice_loop_stop"));
  table.add(placeholder("voice_loop_uninstall"));
  table.add(placeholder("transcribe"));
  table.add(placeholder("whisper_status"));
}

}  // namespace velto::voice
