// Feeds arbitrary bytes through the readers of what the Hugging Face hub and a
// model pack folder hand us: the file listing (whole, and one file of it read
// strictly), hub file addresses, "model_index.json", weight file
// names, repository ids and paths, and the pack manifest. Each must answer for
// every input, and what it accepts must keep the rules it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/hub_names.h"
#include "image/pack_manifest_text.h"

namespace {

using namespace velto::image;

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto files = parse_hf_listing(bytes)) {
    check(!files->empty());
    for (size_t i = 0; i < files->size(); ++i) {
      const HubFile& file = (*files)[i];
      check(is_safe_repo_path(file.path));
      check(!file.sha256 || file.sha256->size() == 64);
      if (i > 0) check((*files)[i - 1].path <= file.path);
    }
  }

  if (auto file = velto::python::find_listed_file(bytes, "m.gguf")) {
    check(file->path == "m.gguf" && file->size != 0 && file->size <= velto::python::kMaxListedFileSize);
    check(!file->sha256 || file->sha256->size() == 64);
  }

  if (auto address = velto::python::parse_hub_file_address(bytes)) {
    check(is_repo_id(address->repo_id) && is_safe_repo_path(address->path) && !address->revision.empty());
  }

  if (auto index = parse_model_index(bytes)) {
    for (const auto* list : {&index->weights, &index->tokenizers, &index->config_only}) {
      for (const auto& name : *list) check(is_safe_path_component(name));
    }
  }

  if (auto name = parse_weight_file_name(bytes)) {
    check(bytes.ends_with(".bin") || bytes.ends_with(".safetensors"));
    check(!name->variant || !name->variant->empty());
  }

  if (is_repo_id(bytes)) check(bytes.find('/') != std::string_view::npos && bytes.size() <= 193);
  if (is_safe_repo_path(bytes)) check(!bytes.starts_with('/') && bytes.find("//") == std::string_view::npos);

  if (auto manifest = parse_pack_manifest(bytes)) {
    // What was read writes out and reads back the same.
    auto again = parse_pack_manifest(serialize_model_files_manifest(*manifest));
    check(again && again->revision == manifest->revision && again->files.size() == manifest->files.size());
  }
  return 0;
}
