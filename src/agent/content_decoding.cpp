/*
 * Unpacks a body that was compressed one or more times, as listed in its encoding header. The
 * header is split into tokens, and the matching decoders run from the last token to the first,
 * each output becoming the next input. Every decoder loops over a fixed buffer, lets take() cap
 * the output, and leaves it to settle() to turn the way it ended into a text or an error.
 */
#include "agent/content_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

#include "core/text.h"

namespace velto::agent {
namespace {

using Decoded = core::Result<std::string>;
using core::ErrorKind;

constexpr size_t kChunk = 64 * 1024;
// One byte above the allowed size: output that reaches it is proven too large, while exactly
// kMaxDecodedBytes still passes.
constexpr uint64_t kLayerLimit = kMaxDecodedBytes + 1;

const char* kTooLarge = "it unpacks to more than 8 MB";

// What a decoder loop ends with: clean end, damage (with the decoder's
// text) or the cap reached.
struct LayerEnd {
  enum Kind { kDone, kDamaged, kCapped } kind = kDone;
  std::string error;
};

// Damage is forgiven once kDamagedLayerFloor bytes came out, so a page cut off late still yields
// its readable part. The size check comes first and is never forgiven.
Decoded settle(const std::string& label, std::string output, const LayerEnd& end) {
  if (end.kind == LayerEnd::kCapped || output.size() > kMaxDecodedBytes) return core::fail(ErrorKind::kInvalidArgument, kTooLarge);
  if (end.kind == LayerEnd::kDamaged && output.size() < kDamagedLayerFloor) {
    return core::fail(ErrorKind::kInvalidArgument,
                      "the " + label + " packing of the page could not be opened (" + end.error + ")");
  }
  return output;
}

// Appends up to the layer limit; answers false once the limit is passed.
bool take(std::string& output, const uint8_t* data, size_t size) {
  // Cannot wrap below zero, because each append is clipped to the room left. With 10 bytes of
  // room, a full chunk adds 10 and the answer is false.
  size_t room = kLayerLimit - output.size();
  output.append(reinterpret_cast<const char*>(data), std::min(size, room));
  return output.size() < kLayerLimit;
}

Decoded inflate_layer(const std::string& input, bool gzip) {
  const std::string label = gzip ? "gzip" : "deflate";
  z_stream stream{};
  // Adding 16 makes zlib expect a gzip wrapper; plain MAX_WBITS expects the zlib wrapper.
  if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
    return core::fail(ErrorKind::kOther, "the " + label + " packing of the page could not be opened (out of memory)");
  }
  // Set only after a successful init, and frees the decoder's state on every later return.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  std::string output;
  uint8_t buffer[kChunk];
  LayerEnd end;
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    int rc = inflate(&stream, Z_NO_FLUSH);
    size_t produced = sizeof buffer - stream.avail_out;
    // Output is taken before the return code is judged, so bytes produced by a failing call are
    // kept for settle().
    if (!take(output, buffer, produced)) {
      end.kind = LayerEnd::kCapped;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // This code means no further progress was possible. If bytes came out, one more round is
    // tried; a round without output then means the input ended early.
    if (rc == Z_BUF_ERROR && produced > 0) continue;
    end.kind = LayerEnd::kDamaged;
    end.error = rc == Z_BUF_ERROR ? "unexpected end of file"
                : stream.msg != nullptr ? stream.msg
                                        : "corrupt deflate stream";
    break;
  }
  return settle(label, std::move(output), end);
}

Decoded brotli_layer(const std::string& input) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return core::fail(ErrorKind::kOther, "the brotli packing of the page could not be opened (out of memory)");
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(input.data());
  size_t avail_in = input.size();
  std::string output;
  uint8_t buffer[kChunk];
  LayerEnd end;
  for (;;) {
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    // The decoder advances next_in and avail_in itself, so only the output side is reset each
    // round.
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (!take(output, buffer, sizeof buffer - avail_out)) {
      end.kind = LayerEnd::kCapped;
      break;
    }
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    end.kind = LayerEnd::kDamaged;
    // The whole input was offered from the start, so a wish for more means it was cut off.
    end.error = rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                    ? "unexpected end of file"
                    : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()));
    break;
  }
  return settle("brotli", std::move(output), end);
}

Decoded zstd_layer(const std::string& input) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) {
    return core::fail(ErrorKind::kOther,
                      "the zstd packing of the page could not be opened (the decoder could not be created)");
  }
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::string output;
  uint8_t buffer[kChunk];
  LayerEnd end;
  size_t rc = 1;
  for (;;) {
    ZSTD_outBuffer out{buffer, sizeof buffer, 0};
    rc = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(rc)) {
      end.kind = LayerEnd::kDamaged;
      end.error = ZSTD_getErrorName(rc);
      // The answer is ignored because the loop ends anyway; settle() still rejects an output that
      // reached the cap.
      take(output, buffer, out.pos);
      break;
    }
    if (!take(output, buffer, out.pos)) {
      end.kind = LayerEnd::kCapped;
      break;
    }
    // With input left after a finished frame, the loop goes on and appends the next frame's
    // output.
    if (rc == 0 && in.pos == in.size) break;  // a frame ended and nothing is left
    // All input is used and nothing more comes out, yet the frame is unfinished; an empty body
    // ends here too.
    if (out.pos == 0 && in.pos == in.size) {
      end.kind = LayerEnd::kDamaged;
      end.error = "unexpected end of file";
      break;
    }
  }
  return settle("zstd", std::move(output), end);
}

}  // namespace

// Keeps the header's order: "gzip, , BR" gives gzip and br. Empty tokens and "identity" are
// dropped, so they do not count as layers.
std::vector<std::string> content_encoding_layers(std::string_view header) {
  std::vector<std::string> tokens;
  size_t at = 0;
  // A trailing comma leaves at equal to the size, which gives one empty, skipped token; the next
  // step passes the end.
  while (at <= header.size()) {
    size_t comma = header.find(',', at);
    if (comma == std::string_view::npos) comma = header.size();
    std::string token = core::to_lower_ascii(core::trim(header.substr(at, comma - at)));
    if (!token.empty() && token != "identity") tokens.push_back(std::move(token));
    at = comma + 1;
  }
  return tokens;
}

Decoded undo_content_encodings(std::string body, std::string_view header) {
  auto tokens = content_encoding_layers(header);
  if (tokens.size() > kMaxEncodingLayers) {
    return core::fail(ErrorKind::kInvalidArgument, "it is packed " + std::to_string(tokens.size()) +
                                                       " times over, and more than 3 layers are not opened");
  }
  // The last encoding listed was applied last: for "deflate, gzip", gzip is opened first. Without
  // tokens the body is returned as it came.
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    Decoded layer;
    if (*token == "br") {
      layer = brotli_layer(body);
    } else if (*token == "gzip" || *token == "x-gzip") {
      layer = inflate_layer(body, true);
    } else if (*token == "deflate") {
      layer = inflate_layer(body, false);
    } else if (*token == "zstd") {
      layer = zstd_layer(body);
    } else {
      // Reached only when this token's turn comes, after the layers around it have been opened.
      return core::fail(ErrorKind::kInvalidArgument,
                        "the page is packed with \"" + *token + "\", which cannot be opened here");
    }
    if (!layer) return layer;
    // The size cap applies to each layer anew, intermediate results included.
    body = std::move(*layer);
  }
  return body;
}

}  // namespace velto::agent
