// Feeds arbitrary bytes, as a photo file, to the character photo encoder
// (PNG, JPEG and WebP decoding, the reduction, JPEG encoding, the raw
// fallback): never a crash, and an answer is either a small JPEG or the raw
// bytes of a small file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/character_photos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the file's extension.
  static const char* const kNames[] = {"photo.png", "photo.jpg", "photo.webp", "photo.JPEG"};
  std::string name = kNames[data[0] % 4];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto photo = velto::files::encode_character_photo_bytes(name, bytes);
  if (!photo) return 0;
  if (photo->mime == "image/jpeg" && photo->name == "photo.jpg") return 0;
  if (photo->name != name || bytes.size() > velto::files::kMaxRawPhotoBytes) std::abort();
  return 0;
}
