// The user's Hugging Face token and the hub's refusal texts, as the image
// engines name them. They live on the Python floor (python/hf_token.h), where
// the video and music engines reach them too.
#pragma once

#include "python/hf_token.h"

namespace velto::image {

using python::apply_hf_token_env;
using python::HF_NEEDS_TOKEN_TEXT;
using python::hf_token;
using python::hf_token_no_access_text;
using python::hf_token_present;
using python::HfTokenSlot;
using python::kHfWebsiteHost;
using python::set_hf_token;

}  // namespace velto::image
