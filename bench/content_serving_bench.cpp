// Serving an embedded file through the program's own path (address to path,
// lookup, decoding, type and headers) against bare libbrotli decoding the
// same stream into a buffer of the decoded size, in this run. Prints the
// ratio bare time / served time for the largest file of the compiled-in
// table last (1.0 is as fast as bare decoding). A generated file of the size
// of the client's largest script is measured the same way first, since the
// compiled-in table may hold only small files.
//   ./build/default/bench/content_serving_bench [rounds]

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/desktop/config.h"
#include "shell/content_security_policy.h"
#include "shell/content_serving.h"
#include "shell/embedded_content.h"
#include "support/embedded_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::shell::EmbeddedContent;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "content_serving_bench: %s failed\n", what);
    std::exit(1);
  }
}

// What a server that knows the decoded size does at the least: a decoder,
// one call into an uninitialised buffer of that size, and both freed.
std::size_t bare_decode(std::span<const std::uint8_t> stream, std::size_t decoded_size) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  auto* out = static_cast<std::uint8_t*>(std::malloc(decoded_size + 1));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t available_out = decoded_size + 1;
  std::uint8_t* next_out = out;
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
  check(result == BROTLI_DECODER_RESULT_SUCCESS, "bare decoding");
  const std::size_t written = decoded_size + 1 - available_out;
  // Keeps the compiler from dropping the work.
  const volatile std::uint8_t last = written > 0 ? out[written - 1] : 0;
  (void)last;
  std::free(out);
  BrotliDecoderDestroyInstance(decoder);
  return written;
}

std::size_t serve(const EmbeddedContent& content, const std::string& uri) {
  auto response = tavrin::shell::serve_embedded(content, tavrin::shell::kContentSecurityPolicy,
                                                {uri, tavrin::desktop::kAppOrigin});
  check(response.ok(), "serving");
  return response->body.size();
}

// Calls per sample, so that a sample of a small file lasts about a millisecond.
int calls_per_sample(const std::function<void()>& once) {
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) once();
  const double each = std::chrono::duration<double>(Clock::now() - start).count() / 20;
  return std::clamp(static_cast<int>(1e-3 / std::max(each, 1e-9)), 1, 100000);
}

struct Medians {
  double bare_us;
  double served_us;
};

// Alternates the two, so that a machine that slows down or speeds up during
// the run affects both alike; answers the median time of one call of each.
Medians measure(int rounds, const std::function<void()>& bare, const std::function<void()>& served) {
  const int calls = calls_per_sample(bare);
  std::vector<double> bare_samples, served_samples;
  for (int round = 0; round < rounds; ++round) {
    for (auto [body, samples] : {std::pair{&bare, &bare_samples}, std::pair{&served, &served_samples}}) {
      const auto start = Clock::now();
      for (int i = 0; i < calls; ++i) (*body)();
      samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
    }
  }
  for (auto* samples : {&bare_samples, &served_samples}) std::sort(samples->begin(), samples->end());
  return {bare_samples[bare_samples.size() / 2], served_samples[served_samples.size() / 2]};
}

Medians measure_file(const EmbeddedContent& content, const tavrin::shell::EmbeddedFile& file, int rounds) {
  const auto stream = content.stream(file.path);
  check(stream.has_value(), "the file's stream");
  const std::string uri = std::string(tavrin::desktop::kAppOrigin) + std::string(file.path);
  check(serve(content, uri) == file.decoded_size, "serving the whole file");
  check(bare_decode(*stream, file.decoded_size) == file.decoded_size, "decoding the whole file");
  return measure(
      rounds, [&] { bare_decode(*stream, file.decoded_size); }, [&] { serve(content, uri); });
}

// Text with the spread of words and numbers of a minified script.
std::string generated_script(std::size_t size) {
  static const char* const words[] = {"function", "return", "const", "let", "this", "if", "else", "for",
                                      "new", "null", "undefined", "typeof", "=>", "===", "&&", "||",
                                      "prototype", "length", "push", "call", "apply", "Object", "Array",
                                      "Promise", "then", "catch", "async", "await", "export", "import"};
  std::mt19937 rng(11);
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    switch (rng() % 4) {
      case 0: text += words[rng() % std::size(words)]; break;
      case 1: text += static_cast<char>('a' + rng() % 26); text += static_cast<char>('A' + rng() % 26); break;
      case 2: text += std::to_string(rng() % 100000); break;
      default: text += "(){}[];,.=+-*/<>!?:"[rng() % 19]; break;
    }
    if (rng() % 3 == 0) text += ' ';
  }
  text.resize(size);
  return text;
}

void print(const char* what, const tavrin::shell::EmbeddedFile& file, std::size_t stream_size, const Medians& m) {
  std::printf("%s %.*s (%zu bytes, stream of %zu): served %.1f us, bare libbrotli %.1f us: %.2fx (target >= 0.9x)\n",
              what, static_cast<int>(file.path.size()), file.path.data(), file.decoded_size, stream_size,
              m.served_us, m.bare_us, m.bare_us / m.served_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 41;

  // As large as the client's PDF worker, compressed as the build compresses.
  const std::size_t kGeneratedSize = 2'209'730;
  const std::string script = generated_script(kGeneratedSize);
  tavrin::testing::FixtureContent generated(
      {{"/assets/generated.mjs", tavrin::testing::brotli_compress(script, 11), script.size()},
       tavrin::testing::text_file("/index.html", "<!doctype html>")});
  const auto& generated_file =
      *std::find_if(generated.content().files().begin(), generated.content().files().end(),
                    [](const auto& f) { return f.path == "/assets/generated.mjs"; });
  print("generated script", generated_file, generated_file.length,
        measure_file(generated.content(), generated_file, rounds));

  const EmbeddedContent& table = tavrin::shell::embedded_web_content();
  check(!table.files().empty(), "a compiled-in table");
  const auto& largest = *std::max_element(table.files().begin(), table.files().end(),
                                          [](const auto& a, const auto& b) { return a.decoded_size < b.decoded_size; });
  print("largest compiled-in file", largest, largest.length, measure_file(table, largest, rounds));
  return 0;
}
