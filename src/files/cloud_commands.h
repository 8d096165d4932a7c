// The commands of the cloud files, character photos and gallery files.
#pragma once

#include "core/command_table.h"
#include "files/cloud_folders.h"

namespace velto::files {

void register_cloud_commands(core::CommandTable& table, const CloudFolders& folders);

}  // namespace velto::files
