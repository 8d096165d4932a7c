// The supervised Hugging Face download child, as the image engines name it.
// It lives on the Python floor (python/hf_download.h), where the video and
// music engines reach it too.
#pragma once

#include "image/hf_token.h"
#include "python/hf_download.h"

namespace velto::image {

using python::child_read_total;
using python::hf_partial_bytes;
using python::HfDownloadSupervision;
using python::run_hf_download;

}  // namespace velto::image
