// Listing a folder's pictures with their areas read from the headers alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "files/folder_images.h"
#include "comfy_test_fixture.h"
#include "process/process_table.h"

namespace velto::comfy {
namespace {

using files::FolderImage;
using files::list_folder_images;

namespace fs = std::filesystem;
using test::comfy::write_file;

// The bytes are shifted out one at a time, so the result is the same on a host of either byte
// order: be32(13) is 00 00 00 0D. The braces build the string from a list of characters, which
// keeps zero bytes that a C string would end at.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }

// Stops after the IHDR fields, 29 bytes in all, with no checksum and no image data. The length 5
// is needed because the last literal holds zero bytes.
std::string png(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5);
}
// The APP0 length counts its own two bytes plus the 14 that follow, hence 16. A reader has to step
// over that segment to reach the frame header, where height comes before width.
std::string jpeg(uint32_t w, uint32_t h) {
  std::string app0 = std::string("\xff\xe0", 2) + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
  return std::string("\xff\xd8", 2) + app0 + std::string("\xff\xc0", 2) + be16(17) + "\x08" + be16(h) + be16(w) +
         std::string(12, '\0');
}
// VP8X stores each side minus one in three little-endian bytes, so 1024 becomes FF 03 00. Both
// sides must be at least 1, since 0 would wrap around. The RIFF size 0x16 is the 30 bytes built
// here less the first 8.
std::string webp(uint32_t w, uint32_t h) {
  return std::string("RIFF") + std::string("\x16\0\0\0", 4) + "WEBPVP8X" + std::string("\x0a\0\0\0", 4) +
         std::string(4, '\0') + le24(w - 1) + le24(h - 1);
}

class FolderImages : public ::testing::Test {
 protected:
  // Keyed by file name, so the order in which the directory is read doesn't matter. The folder
  // must exist by then, or the iterator throws.
  std::map<std::string, uint64_t> listing() {
    std::map<std::string, uint64_t> out;
    for (const auto& image : list_folder_images(fs::directory_iterator(folder))) {
      out[image.path.filename().string()] = image.area;
    }
    return out;
  }
  test::TempEnv env;
  // Initialised from env, so it has to stay declared after it. The folder itself is not created
  // here.
  fs::path folder = env.root() / "pictures";
};

TEST_F(FolderImages, ExtensionsAndAreas) {
  write_file(folder / "Photo.JPG", jpeg(640, 480));
  write_file(folder / "a.png", png(3, 5));
  write_file(folder / "b.webp", webp(1024, 768));
  write_file(folder / "c.jpeg", jpeg(7, 9));
  // The extension alone gets a file listed; content that is no picture only brings its area down
  // to 0.
  write_file(folder / "notes.png", "just some text, not a picture");
  // The area comes from the content even when the extension names another format: 4 x 4 gives 16.
  write_file(folder / "really_png.jpg", png(4, 4));
  write_file(folder / "really_webp.png", webp(2, 3));
  write_file(folder / "photo.gif", "GIF89a");
  // The next three hold valid picture bytes but have no picture extension: none at all, a final
  // ".txt", and a leading-dot name that std::filesystem treats as all stem.
  write_file(folder / "photo", png(1, 1));
  write_file(folder / "photo.jpg.txt", jpeg(1, 1));
  write_file(folder / ".png", png(1, 1));
  // A directory is left out despite its name, while the link below is followed to a.png and gets
  // its area, 3 x 5 = 15.
  fs::create_directories(folder / "dir.png");
  fs::create_symlink(folder / "a.png", folder / "link.png");
  auto images = listing();
  EXPECT_EQ(images, (std::map<std::string, uint64_t>{{"Photo.JPG", 307200},
                                                     {"a.png", 15},
                                                     {"b.webp", 1024 * 768},
                                                     {"c.jpeg", 63},
                                                     {"link.png", 15},
                                                     {"notes.png", 0},
                                                     {"really_png.jpg", 16},
                                                     {"really_webp.png", 6}}));
}

TEST_F(FolderImages, ReadsOnlyTheHeaders) {
  fs::create_directories(folder);
  for (int i = 0; i < 200; ++i) {
    fs::path file = folder / ("p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"));
    write_file(file, i % 2 ? png(10, 10) : jpeg(10, 10));
    // Growing the file pads it with zeros behind the header, so the 200 files come to about 1000
    // MiB.
    fs::resize_file(file, 5 * 1024 * 1024);
  }
  // Taken after the files are written, so the difference covers the listing and not their
  // creation.
  auto before = process::process_io_total(static_cast<uint32_t>(::getpid())).value();
  auto images = list_folder_images(fs::directory_iterator(folder));
  auto after = process::process_io_total(static_cast<uint32_t>(::getpid())).value();
  EXPECT_EQ(images.size(), 200u);
  EXPECT_TRUE(std::all_of(images.begin(), images.end(), [](const FolderImage& image) { return image.area == 100; }));
  // Spread over 200 files, 2 MiB allows roughly 10 KB for each.
  EXPECT_LT(after - before, 2u * 1024 * 1024);
}

}  // namespace
}  // namespace velto::comfy
