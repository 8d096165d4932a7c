// The naming and caption rules of a staged training photo, kept to the
// standard library so the fuzz harness can build them.
//
//   training_image_stem        the file name without its trailing run of ASCII
//                              letters and digits and the dots before it,
//                              made safe; may be empty
//   training_image_extension   the part after the last ".", lower-cased;
//                              "png" when there is no "."
//   is_training_image_extension  png, jpg, jpeg or webp
//   training_caption_text      words joined by single spaces, cut to 600
//                              characters, no trailing blank
#pragma once

#include <string>
#include <string_view>

namespace velto::training {

std::string training_image_stem(std::string_view filename);
std::string training_image_extension(std::string_view filename);
bool is_training_image_extension(std::string_view extension);
std::string training_caption_text(std::string_view caption);

}  // namespace velto::training
