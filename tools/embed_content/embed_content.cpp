#include "embed_content.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace tavrin::embed {
namespace {

namespace fs = std::filesystem;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

Result<std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("Could not read " + file.string() + ": " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return make_error("Could not read " + file.string());
  return buffer.str();
}

Result<std::string> compress(std::string_view bytes, const BundleOptions& options) {
  std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(options.quality, options.window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return make_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Compresses each text on its own thread share; the build waits for the
// slowest file anyway, so this only spreads the work.
std::vector<Result<std::string>> compress_all(const std::vector<const std::string*>& texts,
                                              const BundleOptions& options) {
  std::vector<Result<std::string>> out(texts.size(), make_error("not compressed"));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < texts.size(); i = next++) out[i] = compress(*texts[i], options);
  };
  std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  count = std::min(count, std::max<std::size_t>(texts.size(), 1));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < count; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return out;
}

// A quoted literal holding exactly these bytes, with octal escapes for
// anything unprintable. C++ literals also escape "?" so that no trigraph forms.
std::string quoted_literal(std::string_view bytes, bool escape_question_mark) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && !(escape_question_mark && c == '?')) {
      out += static_cast<char>(c);
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

std::string cpp_literal(std::string_view bytes) { return quoted_literal(bytes, true); }
// The same, for a string of the GNU assembler.
std::string asm_literal(std::string_view bytes) { return quoted_literal(bytes, false); }

std::string hash_array(std::string_view name, const std::vector<std::string>& hashes) {
  std::string out = "constexpr std::array<std::string_view, " + std::to_string(hashes.size()) + "> " +
                    std::string(name) + "{";
  for (const std::string& hash : hashes) out += "\n    " + cpp_literal(hash) + "sv,";
  return out + "\n};\n";
}

}  // namespace

Result<std::vector<SourceFile>> read_folder(const fs::path& folder) {
  std::vector<SourceFile> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return make_error("Could not list " + folder.string() + ": " + ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return make_error("Could not list " + folder.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    SourceFile file;
    file.path = "/" + it->path().lexically_relative(folder).generic_string();
    file.bytes = TAVRIN_TRY(read_bytes(it->path()));
    files.push_back(std::move(file));
  }
  if (ec) return make_error("Could not list " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

bool is_script_path(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }
bool is_page_path(std::string_view path) { return path.ends_with(".html"); }

std::string script_hash(std::string_view script) {
  std::string text;
  text.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    text += script[i];
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string lower = ascii_lower(html);
  std::size_t pos = 0;
  while ((pos = lower.find('<', pos)) != std::string::npos) {
    if (lower.compare(pos, 4, "<!--") == 0) {
      std::size_t end = lower.find("-->", pos + 4);
      if (end == std::string::npos) break;
      pos = end + 3;
      continue;
    }
    std::size_t after = pos + 7;
    if (lower.compare(pos, 7, "<script") != 0 ||
        (after < lower.size() && !is_html_space(lower[after]) && lower[after] != '>' && lower[after] != '/')) {
      ++pos;
      continue;
    }
    // The start tag's attributes, quoted values skipped whole.
    bool has_src = false;
    std::size_t i = after;
    while (i < lower.size() && lower[i] != '>') {
      if (is_html_space(lower[i]) || lower[i] == '/') {
        ++i;
        continue;
      }
      std::size_t name_start = i;
      while (i < lower.size() && !is_html_space(lower[i]) && lower[i] != '/' && lower[i] != '>' &&
             lower[i] != '=')
        ++i;
      if (lower.compare(name_start, i - name_start, "src") == 0) has_src = true;
      while (i < lower.size() && is_html_space(lower[i])) ++i;
      if (i >= lower.size() || lower[i] != '=') continue;
      ++i;
      while (i < lower.size() && is_html_space(lower[i])) ++i;
      if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
        std::size_t close = lower.find(lower[i], i + 1);
        i = close == std::string::npos ? lower.size() : close + 1;
      } else {
        while (i < lower.size() && !is_html_space(lower[i]) && lower[i] != '>') ++i;
      }
    }
    if (i >= lower.size()) break;
    std::size_t code_start = i + 1;
    std::size_t code_end = std::min(lower.find("</script", code_start), lower.size());
    if (!has_src && code_end > code_start) scripts.emplace_back(html.substr(code_start, code_end - code_start));
    pos = code_end;
  }
  return scripts;
}

Result<Bundle> build_bundle(const std::vector<SourceFile>& files, const BundleOptions& options) {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  Bundle bundle;

  // Identical files are compressed and stored once.
  std::map<std::string_view, std::size_t> distinct_index;
  std::vector<const std::string*> distinct;
  std::vector<std::size_t> stream_of(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, inserted] = distinct_index.emplace(files[i].bytes, distinct.size());
    if (inserted) distinct.push_back(&files[i].bytes);
    stream_of[i] = it->second;
  }
  std::vector<Result<std::string>> streams = compress_all(distinct, options);
  std::vector<std::pair<std::size_t, std::size_t>> placed;
  for (Result<std::string>& stream : streams) {
    if (!stream) return std::move(stream).error();
    placed.emplace_back(bundle.blob.size(), stream->size());
    bundle.blob += *stream;
  }

  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].path < files[b].path; });
  for (std::size_t i : order) {
    if (!bundle.files.empty() && bundle.files.back().path == files[i].path)
      return make_error("The path " + files[i].path + " occurs twice");
    auto [offset, length] = placed[stream_of[i]];
    bundle.files.push_back({files[i].path, offset, length, files[i].bytes.size()});
    if (is_page_path(files[i].path)) {
      std::vector<std::string> hashes;
      for (const std::string& code : inline_scripts(files[i].bytes)) hashes.push_back(script_hash(code));
      bundle.page_hashes.emplace_back(files[i].path, std::move(hashes));
    }
  }

  std::vector<std::size_t> scripts;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (is_script_path(files[i].path)) scripts.push_back(i);
  std::sort(scripts.begin(), scripts.end(), [&](std::size_t a, std::size_t b) {
    std::string la = ascii_lower(files[a].path), lb = ascii_lower(files[b].path);
    return la != lb ? la < lb : files[a].path < files[b].path;
  });
  for (std::size_t i : scripts) bundle.script_hashes.push_back(script_hash(files[i].bytes));
  return bundle;
}

std::string generate_source(const Bundle& bundle, const fs::path& blob_path) {
  std::string asm_text =
      ".section .rodata.tavrin_web_content,\"a\",@progbits\n"
      ".balign 16\n"
      ".globl tavrin_web_content_blob\n"
      ".hidden tavrin_web_content_blob\n"
      ".type tavrin_web_content_blob, @object\n"
      "tavrin_web_content_blob:\n"
      ".incbin " + asm_literal(blob_path.string()) + "\n"
      ".size tavrin_web_content_blob, . - tavrin_web_content_blob\n"
      ".previous\n";

  std::string out =
      "// Generated from the web client's build folder by the content tool; do not edit.\n"
      "#include <array>\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"shell/embedded_content.h\"\n\n"
      "// The streams, pulled in whole by the assembler rather than spelled out as a\n"
      "// C++ array, which would be slow to compile.\n"
      "__asm__(" + cpp_literal(asm_text) + ");\n\n"
      "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t tavrin_web_content_blob[];\n\n"
      "namespace tavrin::shell {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
  out += "constexpr std::size_t kBlobSize = " + std::to_string(bundle.blob.size()) + ";\n\n";
  out += "constexpr std::array<EmbeddedFile, " + std::to_string(bundle.files.size()) + "> kFiles{{";
  for (const StoredFile& file : bundle.files)
    out += "\n    {" + cpp_literal(file.path) + "sv, " + std::to_string(file.offset) + ", " +
           std::to_string(file.length) + ", " + std::to_string(file.decoded_size) + "},";
  out += "\n}};\n\n";
  out += hash_array("kScriptHashes", bundle.script_hashes) + "\n";
  for (std::size_t i = 0; i < bundle.page_hashes.size(); ++i)
    out += hash_array("kPageHashes" + std::to_string(i), bundle.page_hashes[i].second) + "\n";
  out += "constexpr std::array<EmbeddedPageHashes, " + std::to_string(bundle.page_hashes.size()) + "> kPages{{";
  for (std::size_t i = 0; i < bundle.page_hashes.size(); ++i)
    out += "\n    {" + cpp_literal(bundle.page_hashes[i].first) + "sv, kPageHashes" + std::to_string(i) + "},";
  out += "\n}};\n\n";
  out +=
      "constinit const EmbeddedContent kContent{std::span<const std::uint8_t>(tavrin_web_content_blob, kBlobSize),\n"
      "                                         kFiles, kScriptHashes, kPages};\n\n"
      "}  // namespace\n\n"
      "const EmbeddedContent& embedded_web_content() { return kContent; }\n\n"
      "}  // namespace tavrin::shell\n";
  return out;
}

}  // namespace tavrin::embed
