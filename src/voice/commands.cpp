#include "voice/commands.h"

#include <memory>

#include "core/command_handler.h"
#include "core/task_guard.h"
#include "voice/external_speech.h"
#include "voice/piper.h"
#include "voice/speech_installs.h"
#include "voice/transcription.h"
#include "voice/voice_loop_commands.h"

namespace velto::voice {

using core::bound;
using core::guarded_task;
using core::named;
using core::optional_named;
using core::sync_command;
using Members = std::shared_ptr<const VoiceMembers>;
using Text = std::string;
using MaybeText = std::optional<std::string>;

// Blocking voice-loop work: a body that throws answers the one retry text.
template <typename Body>
auto voice_loop_task(Body&& body) {
  return core::guarded_task_with_text("The voice loop task ended unexpectedly. Try again.", std::forward<Body>(body));
}

void register_commands(core::CommandTable& table, VoiceMembers members) {
  Members shared = std::make_shared<const VoiceMembers>(std::move(members));
  table.add("install_tts", sync_command([](Members m) { return install_speech_package(*m, SpeechPackage::kPiper); },
                                        bound(shared)));
  table.add("install_tts_status",
            sync_command([](Members m) { return speech_install_status(*m, SpeechPackage::kPiper); }, bound(shared)));
  table.add("install_whisper",
            sync_command([](Members m) { return install_speech_package(*m, SpeechPackage::kWhisper); }, bound(shared)));
  table.add("install_whisper_status",
            sync_command([](Members m) { return speech_install_status(*m, SpeechPackage::kWhisper); }, bound(shared)));
  table.add("installed_piper_voices", sync_command([] { return installed_piper_voices(); }));
  table.add("tts_status", sync_command([](MaybeText voice, Members m) { return tts_status(m->tools, voice); },
                                       optional_named<Text>("voice"), bound(shared)));
  table.add("download_voice", sync_command(
                                  [](Text voice, Members m) {
                                    return guarded_task("download_voice task: ",
                                                        [&] { return download_voice(m->tools, voice); });
                                  },
                                  named<Text>("voice"), bound(shared)));
  table.add("synthesize", sync_command(
                              [](Text text, MaybeText voice, Members m) {
                                return guarded_task("Speech task failed to run: ",
                                                    [&] { return synthesize(m->tools, text, voice); });
                              },
                              named<Text>("text"), optional_named<Text>("voice"), bound(shared)));
  table.add("synthesize_external",
            sync_command(
                [](Text text, Text url, MaybeText voice, Members m) {
                  return guarded_task("Speech task failed to run: ", [&] {
                    return synthesize_external(text, url, voice, m->timings.external_speech_limit);
                  });
                },
                named<Text>("text"), named<Text>("url"), optional_named<Text>("voice"), bound(shared)));
  table.add("voice_loop_install_cancel",
            sync_command([](Members m) { voice_loop_install_cancel(*m); }, bound(shared)));
  table.add("voice_loop_install_status",
            sync_command([](Members m) { return voice_loop_install_status(*m); }, bound(shared)));
  table.add("voice_loop_install", sync_command(
                                      [](std::optional<bool> force, Members m) {
                                        return voice_loop_task([&]() -> core::Result<nlohmann::ordered_json> {
                                          auto resources = TRY(voice_loop_resources(*m));
                                          return voice_loop_install(*m, resources, force.value_or(false));
                                        });
                                      },
                                      optional_named<bool>("force"), bound(shared)));
  table.add("voice_loop_requirements", sync_command(
                                           [](Members m) {
                                             return voice_loop_task([&]() -> core::Result<nlohmann::ordered_json> {
                                               auto resources = TRY(voice_loop_resources(*m));
                                               return voice_loop_requirements(*m, resources);
                                             });
                                           },
                                           bound(shared)));
  table.add("voice_loop_set_voice", sync_command(
                                        [](Text voice, Members m) {
                                          return voice_loop_task([&]() -> core::Status {
                                            auto resources = TRY(voice_loop_resources(*m));
                                            return voice_loop_set_voice(*m, resources, voice);
                                          });
                                        },
                                        named<Text>("voice"), bound(shared)));
  table.add("voice_loop_start", sync_command(
                                    [](Members m) {
                                      return voice_loop_task([&]() -> core::Result<nlohmann::ordered_json> {
                                        auto resources = TRY(voice_loop_resources(*m));
                                        return voice_loop_start(*m, resources);
                                      });
                                    },
                                    bound(shared)));
  table.add("voice_loop_status", sync_command(
                                     [](Members m) {
                                       return voice_loop_task([&]() -> core::Result<nlohmann::ordered_json> {
                                         auto resources = TRY(voice_loop_resources(*m));
                                         return voice_loop_status(*m, resources);
                                       });
                                     },
                                     bound(shared)));
  table.add("voice_loop_stop",
            sync_command([](Members m) { return voice_loop_task([&]() -> core::Status {
              voice_loop_stop(*m);
              return {};
            }); },
                         bound(shared)));
  table.add("voice_loop_uninstall",
            sync_command([](Members m) { return voice_loop_task([&] { return voice_loop_uninstall(*m); }); },
                         bound(shared)));
  table.add("transcribe", sync_command(
                              [](Text audio, Text content_type, Members m) {
                                return guarded_task("Transcription task failed to run: ",
                                                    [&] { return transcribe(*m, audio, content_type); });
                              },
                              named<Text>("audioBase64"), named<Text>("contentType"), bound(shared)));
  table.add("whisper_status", sync_command(
                                  [](Members m) {
                                    return guarded_task("whisper_status task: ", [&] { return whisper_status(*m); });
                                  },
                                  bound(shared)));
}

}  // namespace velto::voice
