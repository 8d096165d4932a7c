// The backend's own requests to the Hugging Face hub, as the image engines
// name them. They live on the Python floor (python/hub_client.h), where the
// music install reaches them too.
#pragma once

#include "image/hf_token.h"
#include "image/hub_listing.h"
#include "image/hub_names.h"
#include "python/hub_client.h"

namespace velto::image {

using python::hub_get_text;
using python::HubAccess;
using python::list_hf_repo_files;

}  // namespace velto::image
