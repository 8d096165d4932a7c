// Upload staging and read_media_file on real files made by ffmpeg, sox and
// espeak-ng, in a private data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64_text.h"
#include "core/paths.h"
#include "media/media_file_read.h"
#include "media/media_staging.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds small image, video and sound fixtures by running shell tools, passes their bytes as
// base64 JSON to the three staging functions, and checks the staged path, the bytes on disk or the
// exact refusal text. The fixture class gives each test its own environment and makes fixtures on
// demand, while the helpers turn bytes into uploads and results into comparable strings. The tests
// go from type detection through refusals, size limits and repeated uploads to read_media_file,
// which is asked for files inside the media folders and for paths that lead out of them.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  // A file that cannot be opened gives an empty string here, not an error, so callers that need
  // real content check for emptiness themselves.
  all << in.rdbuf();
  return all.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read back as soon as the function returns.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

json upload(std::string_view bytes) { return json{{"data", files::encode_base64(bytes)}}; }

// Success becomes an empty string, so a call that should have been refused shows up as a text
// mismatch instead of reading an error that is not there.
std::string error_of(const core::Result<json>& answer) { return answer ? "" : answer.error().message; }

class MediaStagingTest : public ::testing::Test {
 protected:
  // Must stay above fixtures_: members are built in declaration order, and the initializer of
  // fixtures_ asks env_ for its root.
  test::TempEnv env_;
  fs::path fixtures_ = env_.root() / "fixtures";

  // Runs a shell line that makes a fixture and answers the fixture's bytes.
  std::string make(const std::string& name, const std::string& command) {
    fs::create_directories(fixtures_);
    const fs::path out = fixtures_ / name;
    // The output path is appended last, so each command must end where its tool expects the output
    // name, as espeak-ng does after -w.
    const std::string line = command + " " + quoted(out) + " >/dev/null 2>&1";
    // An ASSERT cannot be used in a function that returns a value. After a failure the test goes
    // on with whatever bytes the file holds, possibly none.
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return read_file(out);
  }
  std::string speech_wav() { return make("speech.wav", "espeak-ng 'hello there' -w"); }
  std::string png() { return make("frame.png", "ffmpeg -y -f lavfi -i color=c=red:s=16x16 -frames:v 1"); }
};

TEST_F(MediaStagingTest, RecognisesRealFilesByTheirFirstBytes) {
  // The WAV has to be on disk before the case table is built, because the sox and ffmpeg commands
  // for the other voice formats read it as their input.
  const std::string wav = speech_wav();
  const fs::path speech = fixtures_ / "speech.wav";
  const std::string video_in = "ffmpeg -y -f lavfi -i testsrc=s=32x32:d=0.2 -pix_fmt yuv420p";
  const std::string audio_in = "ffmpeg -y -i " + quoted(speech);
  struct Case {
    const char* what;
    core::Result<json> (*stage)(const json&);
    std::string bytes;
    const char* extension;
  };
  // The fixtures are made while this table is initialised, before the first case runs. The ftyp
  // literal is split in two because the f would otherwise be taken as a further hex digit of \x08,
  // and its length is given because the leading zero bytes would end a C string.
  const Case cases[] = {
      {"png", &stage_start_image, png(), "png"},
      {"jpg", &stage_start_image, make("frame.jpg", "ffmpeg -y -f lavfi -i color=c=blue:s=16x16 -frames:v 1"), "jpg"},
      {"webp", &stage_start_image, make("frame.webp", "ffmpeg -y -f lavfi -i color=c=green:s=16x16 -frames:v 1"),
       "webp"},
      {"mov (qt brand)", &stage_motion_video, make("clip.mov", video_in + " -f mov"), "mov"},
      {"mp4 (isom brand)", &stage_motion_video, make("clip.mp4", video_in + " -brand isom"), "mp4"},
      {"webm", &stage_motion_video, make("clip.webm", video_in + " -c:v libvpx"), "webm"},
      {"wav", &stage_voice, wav, "wav"},
      {"aiff", &stage_voice, make("speech.aiff", "sox " + quoted(speech)), "aiff"},
      {"mp3 with ID3", &stage_voice, make("speech.mp3", audio_in + " -c:a libmp3lame"), "mp3"},
      {"mp3 frame only", &stage_voice, make("bare.mp3", audio_in + " -c:a libmp3lame -write_xing 0 -id3v2_version 0"),
       "mp3"},
      {"m4a", &stage_voice, make("speech.m4a", audio_in + " -c:a aac"), "m4a"},
      {"flac", &stage_voice, make("speech.flac", audio_in), "flac"},
      {"ogg", &stage_voice, make("speech.ogg", audio_in + " -c:a libvorbis"), "ogg"},
      {"two bytes FF FB", &stage_voice, std::string("\xff\xfb", 2), "mp3"},
      {"eight-byte ftyp voice", &stage_voice, std::string("\0\0\0\x08" "ftyp", 8), "m4a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Catches a tool that produced no output, so that the case stops here and not with a
    // misleading refusal.
    ASSERT_FALSE(c.bytes.empty());
    auto answer = c.stage(upload(c.bytes));
    ASSERT_TRUE(answer) << answer.error().message;
    const fs::path staged = (*answer)["path"].get<std::string>();
    // The extension follows from the content alone, since the upload carries no file name.
    EXPECT_EQ(staged.extension(), std::string(".") + c.extension);
    EXPECT_EQ(staged.stem().string().size(), 32u);
    EXPECT_EQ(read_file(staged), c.bytes);
  }
}

TEST_F(MediaStagingTest, RefusalTexts) {
  const std::string png_bytes = png();
  // The valid encoding of a real image, so that the cases which add a prefix or a newline to it
  // can fail for that addition only.
  const std::string canonical = files::encode_base64(png_bytes);
  struct Case {
    const char* what;
    core::Result<json> (*stage)(const json&);
    json args;
    const char* text;
  };
  // The base64 must be canonical. QQ== encodes one byte: Q is 010000, and the second letter gives
  // its top two bits 01 to the byte. In QR== the second letter is 010001, so the unused low bits
  // are 0001 instead of zero, and the text is refused. Eight bytes of ftyp hold only a size and a
  // type with no brand after them, which passes as a voice but not as a video.
  const Case cases[] = {
      {"no data key", &stage_start_image, json::object(), "video_stage_start_image: data is missing"},
      {"args a string", &stage_motion_video, "abc", "video_stage_motion_video: data is missing"},
      {"data a number", &stage_voice, {{"data", 5}}, "video_stage_voice: data is missing"},
      {"data-URL head", &stage_start_image, {{"data", "data:image/png;base64," + canonical}},
       "The start image could not be read."},
      {"padding missing", &stage_voice, {{"data", "QQ"}}, "The voice could not be read."},
      {"left-over bits", &stage_motion_video, {{"data", "QR=="}}, "The motion video could not be read."},
      {"whitespace", &stage_start_image, {{"data", canonical + "\n"}}, "The start image could not be read."},
      {"empty image", &stage_start_image, {{"data", ""}}, "The start image is empty."},
      {"empty video", &stage_motion_video, {{"data", ""}}, "The motion video is empty."},
      {"empty voice", &stage_voice, {{"data", ""}}, "The voice file is empty."},
      {"png as voice", &stage_voice, upload(png_bytes), "The voice is not a WAV, MP3, M4A, AIFF, FLAC or OGG file."},
      {"voice of one byte", &stage_voice, upload("\xff"), "The voice is not a WAV, MP3, M4A, AIFF, FLAC or OGG file."},
      {"eight-byte ftyp video", &stage_motion_video, upload(std::string("\0\0\0\x08" "ftyp", 8)),
       "The motion video is not an MP4, MOV or WebM file."},
      {"text as image", &stage_start_image, upload("hello"), "The start image is not a PNG, JPG or WebP file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole text is compared, so any change of wording in a refusal has to be made here too.
    EXPECT_EQ(error_of(c.stage(c.args)), c.text);
  }
  // Nothing was written by any refusal.
  EXPECT_FALSE(fs::exists(core::videos_dir()));
}

TEST_F(MediaStagingTest, LimitsAcceptExactlyTheLimit) {
  struct Case {
    core::Result<json> (*stage)(const json&);
    size_t limit;
    std::string head;
    const char* over_text;
  };
  // Each head is just enough for the type check to pass, which leaves the size as the only
  // possible reason for a refusal.
  const Case cases[] = {
      {&stage_start_image, kStartImageLimit, std::string("\x89PNG\r\n\x1a\n"), "The start image is larger than 40 MB."},
      {&stage_voice, kVoiceLimit, "ID3", "The voice file is larger than 50 MB. Use a shorter clip of speech."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over_text);
    std::string bytes = c.head;
    // Growing the string keeps the head and pads it with zeros. The limit counts decoded bytes:
    // the base64 text sent is about a third longer than the limit and is still accepted.
    bytes.resize(c.limit, '\0');
    auto at_limit = c.stage(upload(bytes));
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(fs::file_size((*at_limit)["path"].get<std::string>()), c.limit);
    // One byte more turns the same content from accepted to refused, which pins the comparison to
    // exactly the limit.
    bytes.push_back('\0');
    EXPECT_EQ(error_of(c.stage(upload(bytes))), c.over_text);
  }
}

TEST_F(MediaStagingTest, EqualContentIsStagedOnceAndKept) {
  const std::string bytes = png();
  auto first = stage_start_image(upload(bytes));
  ASSERT_TRUE(first) << first.error().message;
  const fs::path path = (*first)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), core::videos_dir() / "start-images");
  // An old modification time shows whether the second call wrote the file.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets access and modification time to a fixed second in the past, so the check below needs no
  // sleep and does not depend on clock resolution.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  auto second = stage_start_image(upload(bytes));
  ASSERT_TRUE(second);
  // Compares the complete answers, so a repeated upload cannot be told from the first one by its
  // reply.
  EXPECT_EQ(*second, *first);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  // Only the staged file is in the folder: no temporary file was left.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    (void)entry;
    ++entries;
  }
  // One entry also means that the second upload did not get a name of its own.
  EXPECT_EQ(entries, 1u);
}

TEST_F(MediaStagingTest, ReadMediaFileServesOnlyTheMediaFolders) {
  const std::string bytes = png();
  auto staged = stage_start_image(upload(bytes));
  ASSERT_TRUE(staged);
  auto read = read_media_file((*staged)["path"].get<std::string>());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->get<std::string>(), files::encode_base64(bytes));

  // The music folder does not exist: the images folder still serves.
  ASSERT_FALSE(fs::exists(core::music_dir()));
  write_file(core::images_dir() / "a.png", "img");
  EXPECT_EQ(read_media_file((core::images_dir() / "a.png").string())->get<std::string>(), files::encode_base64("img"));

  const fs::path outside = env_.root() / "outside.txt";
  write_file(outside, "secret");
  // Refusals name the resolved path, so the expected text needs it too. fs::canonical throws for a
  // path that does not exist, hence the file is written first.
  const fs::path canonical_outside = fs::canonical(outside);
  // A sibling whose name only begins like a media folder is outside too.
  const fs::path sibling = core::videos_dir().string() + "-other/x.mp4";
  write_file(sibling, "x");
  // The link points at the environment's root, so escape/outside.txt begins inside the videos
  // folder as text but resolves to the outside file. The videos folder already exists, because the
  // staging above created it.
  fs::create_directory_symlink(env_.root(), core::videos_dir() / "escape");
  fs::create_symlink(outside, core::videos_dir() / "link.mp4");

  const std::string escapes = "read_media_file: path escapes the allowed media directories: ";
  struct Case {
    std::string path;
    std::string text;
  };
  // Paths that resolve outside are reported in resolved form, while a missing file is reported
  // exactly as it was asked for.
  const Case cases[] = {
      {outside.string(), escapes + canonical_outside.string()},
      {sibling.string(), escapes + fs::canonical(sibling).string()},
      {(core::videos_dir() / "link.mp4").string(), escapes + canonical_outside.string()},
      {(core::videos_dir() / "escape" / "outside.txt").string(), escapes + canonical_outside.string()},
      {(core::videos_dir() / "missing.mp4").string(),
       "read_media_file: " + (core::videos_dir() / "missing.mp4").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = read_media_file(c.path);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.text);
  }
  // A folder inside the media area gets past the location check and fails later, so the message
  // carries its resolved path without the escape text. Only that beginning is compared.
  auto folder = read_media_file((core::videos_dir() / "start-images").string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("read_media_file: " + fs::canonical(core::videos_dir() / "start-images").string() + ": "))
      << folder.error().message;
}

}  // namespace
}  // namespace velto::media
