#include "image/commands.h"

#include <memory>

#include "core/command_handler.h"
#include "image/enhance_prompt.h"
#include "image/mlx_commands.h"
#include "image/mlx_generate.h"
#include "image/mlx_model_commands.h"
#include "image/upscale.h"
#include "python/blocking_command.h"

namespace velto::image {

using core::bound;
using core::optional_named;
using core::sync_command;
using Members = std::shared_ptr<const ImageMembers>;
using MaybeJson = std::optional<nlohmann::json>;

namespace {

// A task command whose body blocks: run on the blocking pool through
// run_blocking_command, with no lock.
template <typename Body>
core::SyncHandler blocking(Body body, Members shared) {
  return sync_command(
      [body](Members m) { return python::run_blocking_command(nullptr, [&] { return body(*m); }); },
      bound(std::move(shared)));
}

// The same for a body that reads the command's "args" object.
template <typename Body>
core::SyncHandler blocking_args(Body body, Members shared) {
  return sync_command(
      [body](MaybeJson args, Members m) {
        return python::run_blocking_command(nullptr, [&] { return body(*m, args.value_or(nlohmann::json::object())); });
      },
      optional_named<nlohmann::json>("args"), bound(std::move(shared)));
}

}  // namespace

void register_commands(core::CommandTable& table, ImageMembers members) {
  Members shared = std::make_shared<const ImageMembers>(std::move(members));
  table.add("mlx_upscale", sync_command(
                                [](const UpscaleArgs& args, Members m) {
                                  return python::run_blocking_command(nullptr, [&] { return mlx_upscale(*m, args); });
                                },
                                core::named<UpscaleArgs>("args"), bound(shared)));
  table.add("hf_token_present", sync_command([](Members m) { return hf_token_present(*m->hf_token); }, bound(shared)));
  table.add("set_hf_token",
            sync_command([](MaybeJson args, Members m) { return set_hf_token(*m->hf_token, args.value_or(nullptr)); },
                         optional_named<nlohmann::json>("args"), bound(shared)));
  table.add("install_mlx_diffusion", blocking([](const ImageMembers& m) { return install_mlx_diffusion(m); }, shared));
  table.add("install_mlx_diffusion_status",
            blocking([](const ImageMembers& m) { return install_mlx_diffusion_status(m); }, shared));
  table.add("mlx_cutout", sync_command([](const CutoutArgs& args) { return mlx_cutout(args); },
                                       core::named<CutoutArgs>("args")));
  table.add("mlx_generate", sync_command([](const GenerateArgs& args, Members m) { return mlx_generate(*m, args); },
                                         core::named<GenerateArgs>("args"), bound(shared)));
  table.add("mlx_generate_cancel",
            sync_command(
                [](MaybeJson args, Members m) {
                  return python::run_blocking_command(nullptr, [&] { return mlx_generate_cancel(*m, args); });
                },
                optional_named<nlohmann::json>("args"), bound(shared)));
  table.add("mlx_generate_progress", blocking([](const ImageMembers& m) { return mlx_generate_progress(m); }, shared));
  table.add("mlx_image_cancel_install",
            blocking([](const ImageMembers& m) { return mlx_image_cancel_install(m); }, shared));
  table.add("mlx_image_delete_model",
            blocking_args([](const ImageMembers& m, const nlohmann::json& a) { return mlx_image_delete_model(m, a); },
                          shared));
  table.add("mlx_image_install_model",
            blocking_args([](const ImageMembers& m, const nlohmann::json& a) { return mlx_image_install_model(m, a); },
                          shared));
  table.add("mlx_image_install_status",
            blocking([](const ImageMembers& m) { return mlx_image_install_status(m); }, shared));
  table.add("mlx_start", blocking([](const ImageMembers& m) { return mlx_start(m); }, shared));
  table.add("mlx_status", blocking([](const ImageMembers& m) { return mlx_status(m); }, shared));
  table.add("mlx_unload", blocking([](const ImageMembers& m) { return mlx_unload(m); }, shared));
  table.add("mlx_enhance_prompt",
            sync_command(
                [](const EnhanceArgs& args, Members m) {
                  return python::run_blocking_command(nullptr, [&] { return enhance_prompt(*m, args); });
                },
                core::named<EnhanceArgs>("args"), bound(shared)));
  table.add("mlx_image_models", blocking([](const ImageMembers& m) { return mlx_image_models(m); }, shared));
  table.add("mlx_lora_delete",
            blocking_args([](const ImageMembers& m, const nlohmann::json& a) { return mlx_lora_delete(m, a); }, shared));
  table.add("mlx_loras", blocking([](const ImageMembers& m) { return mlx_loras(m); }, shared));
  table.add("mlx_loras_open_folder", blocking([](const ImageMembers& m) { return mlx_loras_open_folder(m); }, shared));
}

}  // namespace velto::image
