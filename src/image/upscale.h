// mlx_upscale's body: "Enhance Image" on a Mac, a staged picture made two or
// four times larger in one SeedVR2 run through mflux, under the one Mac image
// run slot.
//
// The model is chosen first (the given catalogue id, which must be an
// enlargement model; else the first installed one, else the first), then the
// platform test; after it: a character training, memory, installed, the
// staged picture, the scale, the memory the output needs, a server picture
// still finishing, the run claim. Then the image server's model is unloaded,
// the engine runs (one step, one-hour limit, offline) and the PNG it wrote
// into the images folder ("enhance-<ms>-<pid>.png") is answered as
// {"image_base64", "width", "height", "steps": 1, "output"}. A failure after
// the claim removes the partial output. Blocking: run on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "image/enhancer_args.h"
#include "image/image_members.h"
#include "image/mflux_run.h"

namespace velto::image {

// `place` tells where the engine is and how long a run may take.
core::Result<nlohmann::json> mlx_upscale(const ImageMembers& members, const UpscaleArgs& args,
                                         const MfluxRunPlace& place = default_mflux_run_place());

}  // namespace velto::image
