#include "image/commands.h"

namespace velto::image {

using core::placeholder;

void register_commands(core::CommandTable& table) {
  table.add(placeholder("mlx_upscale"));
  table.add(placeholder("hf_token_present"));
  table.add(placeholder("set_hf_token"));
  table.add(placeholder("install_mlx_diffusion"));
  table.add(placeholder("install_mlx_diffusion_status"));
  table.add(placeholder("mlx_cutout"));
  table.add(placeholder("mlx_generate"));
  table.add(placeholder("mlx_generate_cancel"));
  table.add(placeholder("mlx_generate_progress"));
  table.add(placeholder("mlx_image_cancel_install"));
  table.add(placeholder("mlx_image_delete_model"));
  table.add(placeholder("mlx_image_install_model"));
  table.add(placeholder("mlx_image_install_status"));
  table.add(placeholder("mlx_start"));
  table.add(placeholder("mlx_status"));
  table.add(placeholder("mlx_unload"));
  table.add(placeholder("mlx_enhance_prompt"));
  table.add(placeholder("mlx_image_models"));
  table.add(placeholder("mlx_lora_delete"));
  table.add(placeholder("mlx_loras"));
  table.add(placeholder("mlx_loras_open_folder"));
}

}  // namespace velto::image
