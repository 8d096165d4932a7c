// The shared Python operations of the Mac engines, as the media commands name
// them. They live on the Python floor (python/engine_envs.h), where the image
// engines reach them too.
#pragma once

#include "python/engine_envs.h"

namespace velto::media {

using python::create_video_venv;
using python::ensure_mlx_video_package;
using python::ensure_video_venv;
using python::image_venv_dir;
using python::installed_dist_version;
using python::mlx_video_requirements;
using python::mlx_video_version;
using python::pip_install_and_check;
using python::venv_package_version;
using python::venv_python_with_pip;
using python::video_engine_python;
using python::video_venv_dir;
using python::VideoEngineSetup;

}  // namespace velto::media
