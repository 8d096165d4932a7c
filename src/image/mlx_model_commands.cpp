#include "image/mlx_model_commands.h"

#include "image/image_catalog.h"
#include "image/lora_folder.h"
#include "image/mlx_delete.h"
#include "image/mlx_engine_folders.h"
#include "image/mlx_install.h"
#include "image/mlx_install_enhancers.h"

namespace velto::image {

nlohmann::ordered_json mlx_image_models(const ImageMembers&) {
  const EnhancerHooks& enhancers = image_enhancer_hooks();
  return image_models_listing([](const ImageModel& model) { return image_model_installed(model); },
                              enhancers.listing ? enhancers.listing() : std::vector<EnhancerListing>{});
}

core::Result<nlohmann::ordered_json> mlx_loras(const ImageMembers&) { return list_loras(mlx_loras_dir()); }

core::Result<nlohmann::ordered_json> mlx_lora_delete(const ImageMembers&, const nlohmann::json& args) {
  return delete_lora(mlx_loras_dir(), args);
}

core::Result<nlohmann::ordered_json> mlx_loras_open_folder(const ImageMembers&) {
  return open_loras_folder(mlx_loras_dir());
}

core::Result<nlohmann::ordered_json> mlx_image_install_model(const ImageMembers& members,
                                                             const nlohmann::json& args) {
  const EnhancerHooks& enhancers = image_enhancer_hooks();
  const auto mflux_dir = mlx_engine_dir(MlxEngineKind::kImage);
  const ImageInstallContext context{members,
                                    enhancers,
                                    members.video_engine_install,
                                    mlx_image_engine_dir(),
                                    mflux_dir,
                                    [](const ImageModel& model) { return image_model_installed(model); },
                                    image_install_threads(members, mflux_dir)};
  return install_image_model(context, args);
}

nlohmann::ordered_json mlx_image_install_status(const ImageMembers& members) { return image_install_status(members); }

nlohmann::ordered_json mlx_image_cancel_install(const ImageMembers& members) { return cancel_image_install(members); }

core::Result<nlohmann::ordered_json> mlx_image_delete_model(const ImageMembers& members,
                                                            const nlohmann::json& args) {
  MlxImageRunSlot* run = members.run;
  const ImageDeleteContext context{members.model_install,
                                   members.engine_install,
                                   [run] { return run != nullptr && image_run_in_progress(*run); },
                                   mlx_image_engine_dir(),
                                   mlx_engine_dir(MlxEngineKind::kImage),
                                   image_enhancer_hooks()};
  return delete_image_model(context, args);
}

}  // namespace velto::image
