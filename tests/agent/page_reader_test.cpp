// The page reader on fixtures made here: encodings (zlib, libbrotli and
// libzstd from the test side), file signatures, charsets and HTML.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "agent/page_reader.h"

namespace velto::agent {
namespace {

std::string gzip(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
  return out;
}

// Text that does not compress to nothing, so a cut stream has produced output.
std::string varied_text(size_t size) {
  std::string text;
  uint32_t seed = 7;
  while (text.size() < size) {
    seed = seed * 1103515245 + 12345;
    text += static_cast<char>('a' + (seed >> 16) % 26);
    if ((seed >> 8) % 7 == 0) text += ' ';
  }
  text.resize(size);
  return text;
}

PageReply read(std::string body, std::string type = "text/plain", std::string encoding = "") {
  return fetch_page_text(PageInput{"https://p.example/", 200, std::move(type), std::move(encoding), std::move(body)});
}

std::string cannot_read(const std::string& reason) {
  return "This page cannot be read: " + reason + ". Use a different address.";
}
std::string not_text(const std::string& label) {
  return "This address returned " + label +
         ", not a page of text, so it cannot be read here. Use a different address, or tell the user what the "
         "link points to.";
}

TEST(PageReaderEncodings, LayersAreUndoneLastToFirstUnderTheCap) {
  const std::string page = "hello page";
  EXPECT_EQ(read(gzip(page), "text/plain", "gzip, identity").text, page);
  EXPECT_EQ(read(page, "text/plain", "identity").text, page);
  EXPECT_EQ(read(brotli(gzip(page)), "text/plain", "gzip, br").text, page);
  EXPECT_EQ(read(zstd(page), "text/plain", "ZSTD").text, page);
  EXPECT_EQ(read(brotli(page), "text/plain", " br ,").text, page);

  EXPECT_EQ(read(page, "text/plain", "br, br, br, br").not_text,
            "This page cannot be read: it is packed 4 times over, and more than 3 layers are not opened. Use a "
            "different address.");
  EXPECT_EQ(read(page, "text/plain", "compress").not_text,
            cannot_read("the page is packed with \"compress\", which cannot be opened here"));

  std::string exact(8u << 20, 'a');
  auto whole = read(gzip(exact), "text/plain", "gzip");
  EXPECT_FALSE(whole.not_text.has_value());
  EXPECT_TRUE(whole.truncated);
  EXPECT_EQ(read(gzip(exact + "a"), "text/plain", "gzip").not_text, cannot_read("it unpacks to more than 8 MB"));
  EXPECT_EQ(read(brotli(exact + "a"), "text/plain", "br").not_text, cannot_read("it unpacks to more than 8 MB"));
  EXPECT_EQ(read(zstd(exact + "a"), "text/plain", "zstd").not_text, cannot_read("it unpacks to more than 8 MB"));
}

TEST(PageReaderEncodings, DamagedLayerKeepsWhatItGaveFrom1024Bytes) {
  // Find cuts of one gzip stream that yielded 2000 and 500 bytes.
  std::string text = varied_text(6000);
  std::string packed = gzip(text);
  auto produced_by = [&](size_t cut) {
    z_stream s{};
    inflateInit2(&s, 16 + MAX_WBITS);
    std::string out(text.size(), '\0');
    s.next_in = reinterpret_cast<Bytef*>(packed.data());
    s.avail_in = static_cast<uInt>(cut);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    inflate(&s, Z_SYNC_FLUSH);
    size_t n = s.total_out;
    inflateEnd(&s);
    return n;
  };
  size_t long_cut = 0, short_cut = 0;
  for (size_t cut = 20; cut < packed.size(); ++cut) {
    size_t n = produced_by(cut);
    if (short_cut == 0 && n >= 300 && n < 1024) short_cut = cut;
    if (long_cut == 0 && n >= 2000) long_cut = cut;
  }
  ASSERT_NE(long_cut, 0u);
  ASSERT_NE(short_cut, 0u);
  auto kept = read(packed.substr(0, long_cut), "text/plain", "gzip");
  EXPECT_FALSE(kept.not_text.has_value());
  EXPECT_TRUE(text.starts_with(kept.text.substr(0, 1000)));
  auto refused = read(packed.substr(0, short_cut), "text/plain", "gzip");
  ASSERT_TRUE(refused.not_text.has_value());
  EXPECT_TRUE(refused.not_text->starts_with("This page cannot be read: the gzip packing of the page could not be opened ("))
      << *refused.not_text;
}

TEST(PageReaderTextDecision, FilesAreRefusedByTypeAndSignature) {
  const std::string png("\x89PNG\r\n\x1a\n rest", 13);
  struct Case {
    std::string body;
    std::string type;
    std::string label;  // "" = read as text
  };
  const std::vector<Case> cases{
      {png, "image/png", "an image"},
      {"plain words", "image/png", "a file of the type image/png"},
      {"plain ascii words", "application/octet-stream", "a file"},
      {"%PDF-1.7 text", "text/html", "a PDF"},
      {"<svg><text>hi</text></svg>", "image/svg+xml", ""},
      {std::string("ab\x01\x02\x03\x04 plain", 12), "", "a file that is not text"},
      {"{\"json\": true}", "Application/JSON; charset=utf-8", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.type + " / " + row.body);
    auto reply = read(row.body, row.type);
    if (row.label.empty()) {
      EXPECT_FALSE(reply.not_text.has_value());
    } else {
      EXPECT_EQ(reply.not_text, not_text(row.label));
      EXPECT_EQ(reply.text, "");
      EXPECT_FALSE(reply.truncated);
      EXPECT_EQ(reply.content_type, row.type);
    }
  }
}

TEST(PageReaderCharsets, MarksLabelsAndBadBytes) {
  std::string utf16("\xFF\xFE" "h\0i\0", 6);
  auto wide = read(utf16, "");
  EXPECT_FALSE(wide.not_text.has_value());
  EXPECT_EQ(wide.text, "hi");
  EXPECT_EQ(read("price \x80", "text/plain; charset=iso-8859-1").text, "price \xE2\x82\xAC");
  EXPECT_EQ(read("a \xC3\xA4", "text/plain; charset=no-such-label").text, "a \xC3\xA4");
  EXPECT_EQ(read("bad \xFF byte", "text/plain").text, "bad \xEF\xBF\xBD byte");
}

TEST(PageReaderHtml, ConvertsWithTheFixedRules) {
  auto page = read(
      "<!DOCTYPE html><html><head><TITLE> A &amp; B <i>t</i> </title><style>x{}</style></head>"
      "<body><p>One</p><p>Two&nbsp;&nbsp; words</p><BR>x<br>y"
      "<script>var a = 1;</p>lost",
      "text/html");
  EXPECT_EQ(page.title, "A & B t");
  EXPECT_EQ(page.text, "A & B t One\nTwo words\nx\ny");
  // "nav" also opens at a navigation tag, and no "</nav>" closes it.
  EXPECT_EQ(read("<html><p>One</p><navigation>menu</navigation><p>gone</p></html>", "text/html").text, "One");
  EXPECT_EQ(read("<html>a&nbsp;&nbsp; b</html>", "Text/HTML").text, "a b");
  EXPECT_EQ(read("<p>kept as text</p>", "text/plain").text, "<p>kept as text</p>");
  EXPECT_EQ(read("  <!doctype html><div>in</div>", "Text/HTML").text, "in");
}

TEST(PageReaderLength, CutAt24000Characters) {
  std::string long_text;
  for (int i = 0; i < 30000; ++i) long_text += "\xC3\xA4";
  auto cut = read(long_text);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text.size(), 48000u);
  auto exact = read(std::string(24000, 'x'));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.text.size(), 24000u);
}

TEST(PageReaderPieces, WhitespaceTagsAndSearch) {
  EXPECT_EQ(normalize_whitespace(" a \t b\n\n\n\nc \r\nd "), "a b\n\nc \n\nd");
  EXPECT_EQ(strip_tags_scanning("a<b>c>d<e"), "acd");
  EXPECT_EQ(find_ignore_ascii_case("xxSCRipt", "script"), 2u);
  EXPECT_EQ(control_char_ratio(""), 0.0);
}

}  // namespace
}  // namespace velto::agent
