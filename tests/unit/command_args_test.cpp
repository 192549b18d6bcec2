/*
 * Tests Args, which reads typed values by key from a command's Payload. A payload is JSON text,
 * optionally with byte buffers sent apart from the JSON, or a raw byte body. Every getter returns
 * a result whose error names the command and the key. The payload must be strict JSON as
 * Json::accept judges it, even where the faulty part lies under a key nobody reads. Bytes sent
 * apart behave under their key exactly like a JSON array.
 */
#include "services/command_args.h"
#include "platform/json_wire/byte_array.h"

#include <gtest/gtest.h>

namespace tavrin::services {
namespace {

// Every test Args carries the command name tauri_test, so error messages can be checked for it.
Args args_of(std::string json) { return Args("tauri_test", Payload::from_json(std::move(json))); }

TEST(CommandArgs, TakesEachKindByKey) {
  auto args = args_of(R"({"path":"/a/\u00e9\n","recursive":true,"bytes":[0, 127,255],"n":null,)"
                      R"("labels":{"b":"x","a":"y"}})");
  // JSON escapes in the string are decoded into raw bytes.
  EXPECT_EQ(args.text("path").value(), "/a/\xC3\xA9\n");
  EXPECT_EQ(args.boolean("recursive").value(), true);
  EXPECT_EQ(args.optional_boolean("missing").value(), std::nullopt);
  // A key present with null reads as absent to an optional getter.
  EXPECT_EQ(args.optional_text("n").value(), std::nullopt);
  // Spaces between array elements are allowed.
  const auto bytes = args.bytes("bytes").value();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{0, 127, 255}));
  auto labels = args.label_map("labels").value();
  ASSERT_EQ(labels.size(), 2u);
  // Labels keep the order of the JSON text, so "b" comes first even though "a" sorts earlier.
  EXPECT_EQ(labels[0], (std::pair<std::string, std::string>{"b", "x"}));
}

// Covers a missing key, a wrong type, null for a required key, out-of-range, negative, fractional,
// exponent and leading-zero bytes, a trailing comma, a quoted boolean, a non-string label and a
// payload that is not an object or not JSON.
TEST(CommandArgs, ErrorsNameCommandAndKey) {
  struct Case {
    const char* payload;
    const char* key;
    const char* kind;
  } cases[] = {
      {"{}", "path", "text"},
      {R"({"path":1})", "path", "text"},
      {R"({"path":null})", "path", "text"},
      {R"({"bytes":[256]})", "bytes", "bytes"},
      {R"({"bytes":[-1]})", "bytes", "bytes"},
      {R"({"bytes":[1.5]})", "bytes", "bytes"},
      {R"({"bytes":[1e2]})", "bytes", "bytes"},
      {R"({"bytes":[01]})", "bytes", "bytes"},
      {R"({"bytes":"abc"})", "bytes", "bytes"},
      {R"({"bytes":[1,]})", "bytes", "bytes"},
      {R"({"enable":"true"})", "enable", "bool"},
      {R"({"labels":{"a":1}})", "labels", "labels"},
      {R"({"labels":[]})", "labels", "labels"},
      {"[1,2]", "path", "text"},
      {"not json", "path", "text"},
  };
  for (const auto& c : cases) {
    auto args = args_of(c.payload);
    // Whatever the kind, only the message is checked, and it must contain both the command name
    // and the key.
    Result<int> failed = 0;
    std::string kind = c.kind;
    std::string message;
    if (kind == "text") message = args.text(c.key).error().message;
    if (kind == "bytes") message = args.bytes(c.key).error().message;
    if (kind == "bool") message = args.boolean(c.key).error().message;
    if (kind == "labels") message = args.label_map(c.key).error().message;
    EXPECT_NE(message.find("tauri_test"), std::string::npos) << c.payload;
    EXPECT_NE(message.find(c.key), std::string::npos) << c.payload;
  }
}

// A raw byte body holds no keys, so every getter fails, the optional ones too.
TEST(CommandArgs, RawBodyIsRefusedForEveryKind) {
  Args args("tauri_remove_path", Payload::from_bytes({1, 2, 3}));
  std::vector<std::string> errors;
  if (auto r = args.text("path"); !r) errors.push_back(r.error().message);
  if (auto r = args.optional_text("apiUrl"); !r) errors.push_back(r.error().message);
  if (auto r = args.boolean("enable"); !r) errors.push_back(r.error().message);
  if (auto r = args.optional_boolean("recursive"); !r) errors.push_back(r.error().message);
  if (auto r = args.bytes("bytes"); !r) errors.push_back(r.error().message);
  if (auto r = args.label_map("labels"); !r) errors.push_back(r.error().message);
  ASSERT_EQ(errors.size(), 6u);
  const char* keys[] = {"path", "apiUrl", "enable", "recursive", "bytes", "labels"};
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_NE(errors[i].find("tauri_remove_path"), std::string::npos) << errors[i];
    // Each message contains "key " followed by the key, plus "raw byte body", so the reason is
    // visible for every getter.
    EXPECT_NE(errors[i].find(std::string("key ") + keys[i]), std::string::npos) << errors[i];
    EXPECT_NE(errors[i].find("raw byte body"), std::string::npos) << errors[i];
  }
}

// Optional keys are absent only from a JSON object or from null, which holds
// no keys; other text that is no object is refused as it is for required keys.
TEST(CommandArgs, OptionalKeysNeedAnObject) {
  // Truncated JSON and text that merely begins with or resembles null count as no object.
  for (const char* payload : {"[1]", "\"x\"", "{\"a\":1", "not json", "nul", "null x", "nullnull"}) {
    auto args = args_of(payload);
    EXPECT_FALSE(args.optional_text("apiUrl").ok()) << payload;
    EXPECT_FALSE(args.optional_boolean("recursive").ok()) << payload;
  }
  // Null is accepted with surrounding whitespace or a leading byte-order mark.
  for (const char* payload : {"null", " null \n", "\xEF\xBB\xBFnull"}) {
    auto args = args_of(payload);
    EXPECT_EQ(args.optional_text("apiUrl").value(), std::nullopt) << payload;
    EXPECT_EQ(args.optional_boolean("recursive").value(), std::nullopt) << payload;
    // A required key of null is missing, as from an empty object.
    EXPECT_EQ(args.text("path").error().message, args_of("{}").text("path").error().message) << payload;
  }
  EXPECT_EQ(args_of("{}").optional_text("apiUrl").value(), std::nullopt);
  EXPECT_EQ(args_of(R"({"recursive":null})").optional_boolean("recursive").value(), std::nullopt);
  // A present value of the wrong type is refused even by an optional getter.
  EXPECT_FALSE(args_of(R"({"recursive":"yes"})").optional_boolean("recursive").ok());
}

// The payload must be JSON as a strict parser reads it, whichever keys are read.
TEST(CommandArgs, TextThatIsNotJsonIsRefused) {
  // The reading fails although only path is asked for, because n breaks the grammar. This covers
  // malformed numbers, bad escapes, unpaired surrogates, bad UTF-8, a raw tab, trailing text and
  // unquoted keys. The last two put the fault well past the first 64 bytes of the payload.
  const std::string refused[] = {
      R"({"path":"p","n":1-+e})",  R"({"path":"p","n":[1,2,,]})", R"({"path":"p","n":[1 2 3]})",
      R"({"path":"p","n":[,1]})",  R"({"path":"p","n":[1,]})",    R"({"path":"p","n":[01]})",
      R"({"path":"p","n":-})",     R"({"path":"p","n":1.})",      R"({"path":"p","n":.5})",
      R"({"path":"p","n":1e})",    R"({"path":"p","n":+1})",      R"({"path":"p","n":1e999})",
      R"({"path":"p","n":[tru]})", R"({"path":"p","n":[true false]})", R"({"path":"p","n":"\x"})",
      R"({"path":"p","n":"\u12"})", R"({"path":"p","n":"\ud800"})", R"({"path":"p","n":"\udc00\ud800"})",
      "{\"path\":\"p\",\"n\":\"\xC3\"}", "{\"path\":\"p\",\"n\":\"\xED\xA0\x80\"}",
      "{\"path\":\"p\",\"n\":\"\xC0\xAF\"}", "{\"path\":\"p\",\"n\":\"\t\"}",
      R"({"path":"p",})",          R"({"path":"p"} x)",           R"({"path" "p"})",
      R"({"path":"p","n":{"a"}})", R"({"path":"p","n":[1}})",    R"({path:"p"})",
      R"({"path":"p","n":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,,1]})",
      std::string("{\"path\":\"p\",\"n\":[") + std::string(100, '1') + ",01]}",
  };
  // Checking Json::accept first proves each listed case really is invalid JSON.
  for (const auto& payload : refused) {
    ASSERT_FALSE(Json::accept(payload)) << payload;
    EXPECT_FALSE(args_of(payload).text("path").ok()) << payload;
  }
  // Out-of-range numbers differ by direction: 1e-999 is accepted while 1e999 is refused. A
  // 30-digit integer is accepted. The string built with length 17 carries a NUL and a tail, and
  // both readers accept it.
  const std::string accepted[] = {
      R"({"path":"p","n":-0.5e+10})", R"({"path":"p","n":[1, 2 ,3 ]})", R"({"path":"p","n":[-1,1.5,1E2,true,null]})",
      R"({"path":"p","n":"\ud83d\ude00\u0000\/"})", "{\"path\":\"p\",\"n\":\"\xF0\x9F\x98\x80\"}",
      R"({"path":"p","n":1e-999})", R"({"path":"p","n":123456789012345678901234567890})",
      "\xEF\xBB\xBF{\"path\":\"p\"}", " {\"path\":\"p\"} \n", std::string("{\"path\":\"p\"}\0tail", 17),
      std::string("{\"path\":\"p\",\"n\":[") + std::string(100, '1') + ",0,10]}",
  };
  for (const auto& payload : accepted) {
    ASSERT_TRUE(Json::accept(payload)) << payload;
    EXPECT_EQ(args_of(payload).text("path").value(), "p") << payload;
  }
}

// Bytes that travelled apart stand under their key as the array they were:
// a key of another kind refuses them as it refuses a short array.
TEST(CommandArgs, BytesSentApartHaveTheTypeOfAnArray) {
  // The 20000 bytes travel beside the JSON, whose own value for the key is null.
  std::vector<std::uint8_t> large(20000, 7);
  auto apart = [&](std::string json) {
    std::vector<std::pair<std::string, ByteBuffer>> byte_args;
    byte_args.emplace_back("v", ByteBuffer::copy_of(large));
    return Args("tauri_test", Payload::from_json(std::move(json), std::move(byte_args)));
  };
  const auto in_text = args_of(R"({"v":[1,2]})");
  const auto sent = apart(R"({"v":null})");
  // An error about bytes sent apart must read exactly like the one for an array written in the
  // text.
  EXPECT_EQ(sent.text("v").error().message, in_text.text("v").error().message);
  EXPECT_NE(sent.text("v").error().message.find("must be a string"), std::string::npos);
  EXPECT_EQ(sent.optional_text("v").error().message, in_text.optional_text("v").error().message);
  EXPECT_EQ(sent.boolean("v").error().message, in_text.boolean("v").error().message);
  EXPECT_EQ(sent.optional_boolean("v").error().message, in_text.optional_boolean("v").error().message);
  EXPECT_EQ(sent.label_map("v").error().message, in_text.label_map("v").error().message);
  EXPECT_EQ(sent.bytes("v").value().size(), large.size());
  // Other keys read as ever.
  EXPECT_EQ(apart(R"({"v":null,"path":"p"})").text("path").value(), "p");
}

TEST(CommandArgs, EmptyByteArrayAndExtraKeys) {
  // The quoted "]" inside the nested extra value must not end the array early, and an empty array
  // reads as no bytes.
  auto args = args_of(R"( { "path" : "p", "extra": {"deep":[[[{"a":"]"}]]]}, "bytes" : [ ] } )");
  EXPECT_EQ(args.text("path").value(), "p");
  EXPECT_TRUE(args.bytes("bytes").value().empty());
}

}  // namespace
}  // namespace tavrin::services

#include <random>

namespace tavrin::services {
namespace {

// Arrays long enough to span several 64-byte blocks, damaged anywhere: the
// payload is accepted exactly when the JSON library accepts it.
TEST(CommandArgs, DamagedLongArraysAgreeWithTheGeneralReader) {
  // A fixed seed makes any failing payload reproducible from its printed text.
  std::mt19937 rng(2024);
  const std::string alphabet = "0123456789,] [-.e\"x{}";
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes(rng() % 120);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string text = json_wire::bytes_to_json_array(bytes);
    const int damage = static_cast<int>(rng() % 3);
    for (int d = 0; d < damage && text.size() > 1; ++d) {
      // Damage starts at index 1, so the opening bracket always survives and the text stays an
      // array attempt.
      const std::size_t at = 1 + rng() % (text.size() - 1);
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: text.erase(at, 1); break;
      }
    }
    // The text sits under n beside a valid path, so only the array's validity can decide whether
    // reading path succeeds.
    const std::string payload = R"({"path":"p","n":)" + text + "}";
    EXPECT_EQ(args_of(payload).text("path").ok(), Json::accept(payload)) << payload;
  }
}

}  // namespace
}  // namespace tavrin::services
