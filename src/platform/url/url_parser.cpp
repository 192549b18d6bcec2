// The basic URL parser of the URL Standard, without state override (the
// program parses whole URLs and never sets single components). It runs over
// the UTF-8 bytes of the input: every character that steers the parser is
// ASCII, and escaping the bytes of a code point one by one is the same as
// escaping its UTF-8 encoding.

#include "platform/core/ascii.h"
#include "platform/core/utf8.h"
#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace tavrin::url {
namespace {

// Errors that step returns; run hands the first one back as the result of the whole parse, so any
// of them ends parsing at once.
const Error kRelativeWithoutBase{"relative URL without a base"};
const Error kRelativeWithOpaqueBase{"relative URL with a cannot-be-a-base base"};
const Error kEmptyHost{"empty host"};
const Error kInvalidPort{"invalid port number"};

// Handed to step once the pointer reaches the end of input; bytes are read as unsigned char (0 to
// 255), so -1 never matches a real byte.
constexpr int kEof = -1;

// One state per stage of the parse; step handles a single character in the current state and may
// switch state_ or move p_.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Compares byte by byte through ascii_lower, so only ASCII letters fold; strings of different
// length never match.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A percent-escaped dot counts as a dot in either case: "%2E" and ".%2e" are read like "." and
// "..".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The second character may be ':' or '|', so "c|" is a drive letter, but only "c:" is a normalised
// one.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The path is kept serialised ("/a/b"); these work on its segments.
std::string_view first_segment(std::string_view path) {
  // Index 0 holds the leading '/', so the search starts at 1: "/a/b" gives "a", "/a" gives "a",
  // and an empty path gives an empty view.
  if (path.empty()) return {};
  const auto next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}
// True when no '/' follows the leading one, as in "/C:".
bool has_one_segment(std::string_view path) { return !path.empty() && path.find('/', 1) == std::string_view::npos; }

void shorten_path(Url& url) {
  // A file URL whose only segment is a normalised drive letter keeps it, so "/C:" is never
  // shortened.
  if (url.scheme == "file" && has_one_segment(url.path) && is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  // Cuts at the last '/', dropping the last segment: "/a/b" becomes "/a" and "/a" becomes empty;
  // an empty path stays empty.
  const auto last = url.path.rfind('/');
  if (last != std::string::npos) url.path.resize(last);
}

void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host_kind = base.host_kind;
  url.host = base.host;
  url.port = base.port;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere
// go. Text that is not UTF-8 is read lossily, as a browser decodes it.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  const bool has_tab_or_newline = input.find_first_of("\t\n\r") != std::string_view::npos;
  const bool valid = utf8::is_valid(input);
  // With neither change needed, the trimmed view of the caller's input is returned without a copy;
  // otherwise the result views storage, which must outlive it.
  if (!has_tab_or_newline && valid) return input;
  storage = valid ? std::string(input) : utf8::lossy(input);
  std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

// Runs the state machine one character per step. A state that wants the current character handled
// by its next state decrements p_, and run's increment brings the pointer back to that character.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run() {
    // Sized to the input as a first guess; escaping can still make the path grow past it.
    url_.path.reserve(in_.size());
    const auto size = static_cast<std::ptrdiff_t>(in_.size());
    // A state that steps back at the end of input sees the end once more.
    for (;;) {
      const int c = p_ < size ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : kEof;
      auto failed = step(c);
      if (!failed.ok()) return std::move(failed).error();
      // The check follows the step, so the step at the end always runs, and a step back from there
      // keeps the loop going.
      if (p_ >= size) break;
      ++p_;
    }
    return std::move(url_);
  }

 private:
  // Input after the current character; empty at or past the end.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view{};
  }
  // Input from the current character on, used to look ahead for a drive letter.
  std::string_view from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at < in_.size() ? in_.substr(at) : std::string_view{};
  }
  bool special() const { return special_; }
  // special_ caches whether the scheme is special so the states can test it without comparing
  // strings; every scheme assignment goes through here to keep the two in step.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  Result<void> step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(c)) {
          // Scheme characters are lowercased as they are collected, so "HTTP:" yields "http".
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        return {};

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          // The file test comes first because "file" is also special. A special scheme equal to
          // the base's scheme may still be relative, as "http:x" against an http base; any other
          // special scheme must be followed by an authority.
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
          } else {
            // Anything else after a non-special scheme, as in "mailto:a", is an opaque path.
            url_.opaque_path = true;
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          // Set to -1 so that run's increment restarts at index 0: "a b", or "abc" with no ':', is
          // reparsed from the start as a relative reference.
          p_ = -1;
        }
        return {};

      case State::no_scheme:
        if (base_ == nullptr) return kRelativeWithoutBase;
        // Against a base with an opaque path only a fragment-only input is accepted; empty input
        // arrives as kEof and fails too.
        if (base_->opaque_path && c != '#') return kRelativeWithOpaqueBase;
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --p_;
        } else {
          state_ = State::file;
          --p_;
        }
        return {};

      case State::special_relative_or_authority:
        // "//" goes to the authority: ++p_ consumes the first slash and run's increment the
        // second. Anything else is relative to the base.
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return {};

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return {};

      case State::relative:
        // The base is never null here: both states that lead into relative have checked it.
        set_scheme(base_->scheme);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority(url_, *base_);
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --p_;
          }
        }
        return {};

      case State::relative_slash:
        // Two slashes start a new authority; a single slash keeps the base's authority and starts
        // an absolute path, with url_.path still empty.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority(url_, *base_);
          state_ = State::path;
          --p_;
        }
        return {};

      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        state_ = State::special_authority_ignore_slashes;
        return {};

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        return {};

      case State::authority:
        if (c == '@') {
          // An '@' after the first one means the earlier one was part of the userinfo, so it is
          // put back escaped. The first ':' ever seen splits username from password and every
          // later byte goes to the password: "a:b@c@h" gives username "a" and password "b%40c".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                           kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return kEmptyHost;
          // Rewinds to one before the first character collected since the last '@' or the start of
          // the authority, so the host state reads that text again: at the '/' of "u@h/" the
          // pointer goes back to '@'.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return {};

      case State::host:
        // A ':' inside brackets belongs to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return kEmptyHost;
          // Non-special schemes get an opaque host.
          TAVRIN_TRY_VOID(take_host(!special()));
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer_.empty()) return kEmptyHost;
          TAVRIN_TRY_VOID(take_host(!special()));
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c));
        }
        return {};

      case State::port:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            // The bound is checked after each digit, so the value never exceeds 655359 and cannot
            // overflow: "65536" fails, "0080" is 80.
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return kInvalidPort;
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --p_;
        } else {
          // Any other character, such as the 'a' in "h:8a", is an error.
          return kInvalidPort;
        }
        return {};

      case State::file:
        set_scheme("file");
        url_.host_kind = HostKind::empty;
        url_.host.clear();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host_kind = base_->host_kind;
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          // Without a file base the input is read as a path at once.
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            const auto base_first = first_segment(base_->path);
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              url_.path.push_back('/');
              url_.path += base_first;
            }
          }
          state_ = State::path;
          --p_;
        }
        return {};

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" names a drive, not a host; the letter stays in
            // the buffer and becomes the first path segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host_kind = HostKind::empty;
            url_.host.clear();
            state_ = State::path_start;
          } else {
            TAVRIN_TRY_VOID(take_host(false));
            // "localhost" becomes the empty host.
            if (url_.host == "localhost") {
              url_.host_kind = HostKind::empty;
              url_.host.clear();
            }
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        return {};

      case State::path_start:
        // Special schemes always enter path; a leading slash or backslash is consumed here, since
        // path adds its own '/' before each segment.
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        return {};

      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // ".." removes the previous segment and, as the last segment, leaves a trailing slash:
          // "/a/b/.." becomes "/a/". A lone "." adds only that trailing slash, and an empty
          // buffer, as in "a//b", adds an empty segment.
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.push_back('/');
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path.push_back('/');
          } else if (!is_single_dot(buffer_)) {
            // A drive letter is normalised only as the first segment of a file URL: "C|" becomes
            // "C:".
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back('/');
            url_.path += buffer_;
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          // Bytes are escaped as they arrive, so the dot tests above run on escaped text.
          append_encoded(buffer_, static_cast<unsigned char>(c), kPathSet);
        }
        return {};
      }

      case State::opaque_path:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
          // Escaped so that the path still ends in it once the query or
          // fragment is gone: a serialisation never ends in a space that
          // parsing would strip.
          url_.path += "%20";
        } else if (c != kEof) {
          // Opaque paths are escaped with the C0 control set, far narrower than the path set.
          append_encoded(url_.path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        return {};

      case State::query:
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          // The query set is chosen per byte from special_.
          append_encoded(*url_.query, static_cast<unsigned char>(c), special() ? kSpecialQuerySet : kQuerySet);
        }
        return {};

      case State::fragment:
        // After '#' everything to the end belongs to the fragment, further '#' included.
        if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), kFragmentSet);
        return {};
    }
    return {};
  }

  Result<void> take_host(bool opaque) {
    // A parse failure is returned before url_ is touched.
    auto host = TAVRIN_TRY(parse_host(buffer_, opaque));
    url_.host_kind = host.kind;
    url_.host = std::move(host.text);
    buffer_.clear();
    return {};
  }

  // Views the preprocessed text, which parse keeps alive until run returns.
  std::string_view in_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Signed because the scheme state sets it to -1 to restart from the first character.
  std::ptrdiff_t p_ = 0;
  bool special_ = false;
  // These hold for the whole authority: once a ':' was seen, all later userinfo bytes go to the
  // password.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}


std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::serialize(bool exclude_fragment) const {
  std::string out;
  // The 16 extra bytes leave room for separators and port digits.
  out.reserve(scheme.size() + username.size() + password.size() + host.size() + path.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    // The '@' appears only with a non-empty username or password, and an empty password drops its
    // ':' too.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host;
    // Only a stored port is printed; parsing never stores a scheme's default.
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." a path whose first segment is empty would read back as
    // an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

Result<Url> parse(std::string_view input, const Url* base) {
  // storage must outlive run, since preprocess may return a view into it.
  std::string storage;
  return Parser(preprocess(input, storage), base).run();
}

}  // namespace tavrin::url
