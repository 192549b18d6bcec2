/*
 * Decodes a whole brotli stream into a string with one decoder instance, which the unique_ptr
 * deleter frees on every return. The output starts at the size hint plus one and grows while the
 * decoder asks for room. Success trims it to the bytes written, and truncated, corrupt or trailing
 * input each give their own error.
 */
#include <brotli/decode.h>

#include <memory>
#include <string>

#include "platform/brotli/brotli.h"

namespace tavrin::brotli {
namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::string> decode(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return make_error("brotli decoder could not be created");
  // One extra byte lets the decoder report the end of the stream without a
  // second round when the hint is exact.
  std::string out(size_hint + 1, '\0');
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_out forward and lowers available_out, so the bytes written are the
    // buffer size minus the room left.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return make_error("brotli stream is followed by extra bytes");
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Small buffers jump to 8192 and larger ones double: with hint 0 the sizes go 1, 8192,
        // 16384. Bytes already written are kept.
        out.resize(out.size() < 4096 ? 8192 : out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return make_error("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return make_error(std::string("brotli stream is corrupt: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace tavrin::brotli
