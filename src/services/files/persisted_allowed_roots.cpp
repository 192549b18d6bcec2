/*
 * Parses and formats the stored allowed-roots record with the JSON library. Parsing runs the
 * library parser with a callback that watches the top-level keys, so a repeated `migrated` or
 * `roots` is refused instead of silently keeping the last value. It then accepts the object form
 * or the array form and converts each field through read_migrated and read_roots. Formatting
 * always produces the object form.
 */
#include "services/files/persisted_allowed_roots.h"

#include <set>

#include "platform/core/json.h"

namespace tavrin::services {
namespace {

// Appends the struct name to every shape error, e.g. "invalid type for `roots`: expected a
// sequence, expected struct PersistedAllowedRoots".
Error invalid(const std::string& why) {
  return make_error(why + ", expected struct PersistedAllowedRoots");
}

Result<bool> read_migrated(const Json& value) {
  if (!value.is_boolean()) return invalid("invalid type for `migrated`: expected a boolean");
  return value.get<bool>();
}

// Refuses the whole list at its first non-string item; an empty array gives an empty list.
Result<std::vector<std::string>> read_roots(const Json& value) {
  if (!value.is_array()) return invalid("invalid type for `roots`: expected a sequence");
  std::vector<std::string> roots;
  roots.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return invalid("invalid type in `roots`: expected a string");
    roots.push_back(item.get<std::string>());
  }
  return roots;
}

}  // namespace

Result<PersistedAllowedRoots> parse_persisted_allowed_roots(std::string_view text) {
  // nlohmann skips a leading byte order mark, but the mark is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("expected value at line 1 column 1");
  // The parser keeps only the last of two equal keys, so repeated keys of the
  // top-level object are noticed while parsing.
  std::set<std::string> seen;
  std::string repeated;
  Json value;
  try {
    value = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t event, Json& parsed) {
          // Only depth-1 keys are counted, so a `roots` key inside a nested value is not a repeat,
          // and only the first repeated key is reported.
          if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if ((key == "migrated" || key == "roots") && !seen.insert(key).second && repeated.empty()) {
              repeated = key;
            }
          }
          return true;
        });
  } catch (const Json::exception& e) {
    return make_error(e.what());
  }
  if (!repeated.empty()) return make_error("duplicate field `" + repeated + "`");

  PersistedAllowedRoots record;
  if (value.is_object()) {
    // A missing key keeps the default of false or an empty list; a null value is refused by the
    // readers.
    if (auto it = value.find("migrated"); it != value.end()) record.migrated = TAVRIN_TRY(read_migrated(*it));
    if (auto it = value.find("roots"); it != value.end()) record.roots = TAVRIN_TRY(read_roots(*it));
    return record;
  }
  if (value.is_array()) {
    // Example: [true, ["/a"], 3] has size 3 and fails with "invalid length 3, expected struct
    // PersistedAllowedRoots"; [] gives the defaults.
    if (value.size() > 2) return invalid("invalid length " + std::to_string(value.size()));
    if (value.size() >= 1) record.migrated = TAVRIN_TRY(read_migrated(value[0]));
    if (value.size() >= 2) record.roots = TAVRIN_TRY(read_roots(value[1]));
    return record;
  }
  return invalid("invalid type");
}

std::string format_persisted_allowed_roots(const PersistedAllowedRoots& record) {
  Json roots = Json::array();
  for (const auto& root : record.roots) roots.push_back(root);
  Json object = Json::object();
  object["migrated"] = record.migrated;
  object["roots"] = std::move(roots);
  return to_pretty_json_text(object);
}

}  // namespace tavrin::services
