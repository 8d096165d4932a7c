// The model-file manifest text of the image engines' packs, which the music
// and video installs write too; it lives in core (core/pack_manifest_text.h).
#pragma once

#include "core/pack_manifest_text.h"

namespace velto::image {

using core::Manifest;
using core::parse_pack_manifest;
using core::serialize_model_files_manifest;

}  // namespace velto::image
