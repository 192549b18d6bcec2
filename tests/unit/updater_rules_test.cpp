// The updater's pure rules: version order, feed dates and their text form,
// the release format, platform keys, installer kinds and command lines, and
// the channel rule with its feed addresses.

#include <gtest/gtest.h>

#include "platform/updater/download_buffer.h"
#include "platform/updater/http_client.h"
#include "platform/updater/installer.h"
#include "platform/updater/release_feed.h"
#include "platform/updater/rfc3339.h"
#include "platform/updater/semver.h"
#include "platform/updater/updater.h"
#include "services/updates/update_info.h"

namespace tavrin {
namespace {

using namespace updater;

// On a bad row it records a failure naming the text and returns a default SemVer, so the loop
// carries on through the remaining rows.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : SemVer{};
}

TEST(SemVer, OrdersAsTheRulesSay) {
  // Each row: lower, higher.
  const std::pair<const char*, const char*> rows[] = {
      {"0.13.2", "0.14.0"},
      {"0.13.2", "0.13.10"},
      {"0.9.9", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-Z", "1.0.0-a"},  // by bytes
      {"1.0.0", "1.0.0+build"},
      {"1.0.0+1", "1.0.0+a"},
      {"1.0.0+2", "1.0.0+010"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"1.0.0-1", "1.0.0-a"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Each pair is compared both ways, so a compare that returned the same sign either way fails.
  // Numeric fields compare as numbers (13.10 is above 13.2). A prerelease ranks below its release,
  // and numeric identifiers below text ones, with text compared by bytes. Build metadata also
  // orders: none ranks below any, and then its identifiers compare like prerelease ones (2 < 010).
  // The last row compares the two largest 64-bit majors.
  for (const auto& [low, high] : rows) {
    EXPECT_TRUE(compare_semver(v(low), v(high)) < 0) << low << " < " << high;
    EXPECT_TRUE(compare_semver(v(high), v(low)) > 0) << high << " > " << low;
  }
  EXPECT_TRUE(compare_semver(v("0.13.2"), v("0.13.2")) == 0);
  // Printing gives back the parsed text unchanged, prerelease and build included.
  EXPECT_EQ(v("1.2.3-rc.1+b.5").to_string(), "1.2.3-rc.1+b.5");
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // The refused forms cover missing or extra parts, leading zeros, empty or badly formed
  // identifiers, a v prefix, surrounding spaces, a major too large for 64 bits, and an underscore.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.x", "99999999999999999999.0.0", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

TEST(UpdateDate, ParsesFeedDatesAndWritesTheTextForm) {
  const std::pair<const char*, const char*> rows[] = {
      {"2025-01-15T10:00:00Z", "2025-01-15 10:00:00.0 +00:00:00"},
      {"2025-01-15T08:30:05.25+02:00", "2025-01-15 8:30:05.25 +02:00:00"},
      {"2025-01-15t00:05:09.123456789-05:30", "2025-01-15 0:05:09.123456789 -05:30:00"},
      {"2024-02-29T23:59:60.000000000001z", "2024-02-29 23:59:60.0 +00:00:00"},
      {"0001-12-31T09:00:00.500+00:00", "0001-12-31 9:00:00.5 +00:00:00"},
  };
  // The text form has the hour without a leading zero, at least one fraction digit and the offset
  // with seconds. Lowercase t and z are accepted, second 60 is kept, and a fraction longer than
  // nine digits is cut to nanoseconds, so .000000000001 becomes .0.
  for (const auto& [feed, text] : rows) {
    auto parsed = parse_rfc3339(feed);
    ASSERT_TRUE(parsed.ok()) << feed << ": " << parsed.error().message;
    EXPECT_EQ(services::update_date_text(*parsed), text) << feed;
  }
  OffsetDateTime far;
  far.year = 12345;
  // A year beyond four digits gets a plus sign, and the other default fields print as the first of
  // January at midnight with a zero offset.
  EXPECT_EQ(services::update_date_text(far), "+12345-01-01 0:00:00.0 +00:00:00");
  // Refused: no time, no offset, the 29th of February in a non-leap year, month 13, hour 24, an
  // empty fraction, a one-digit offset hour, a space separator, and trailing text.
  for (const char* bad : {"2025-01-15", "2025-01-15T10:00:00", "2025-02-29T10:00:00Z", "2025-13-01T10:00:00Z",
                          "2025-01-15T24:00:00Z", "2025-01-15T10:00:00.Z", "2025-01-15T10:00:00+2:00",
                          "2025-01-15 10:00:00Z", "2025-01-15T10:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
  }
}

TEST(ReleaseFeed, ReadsAReleaseWithPlatforms) {
  auto release = parse_release(R"({"version":"vv0.14.0","notes":"Fixes","pub_date":"2025-01-15T10:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://x.test/a","signature":"s1"},
                   "linux-x86_64-appimage":{"url":"https://x.test/b","signature":"s2"}},"extra":1})");
  ASSERT_TRUE(release.ok()) << release.error().message;
  // The doubled v prefix is dropped here, although parse_semver on its own refuses v1.2.3.
  EXPECT_EQ(release->version.to_string(), "0.14.0");
  EXPECT_EQ(release->notes, "Fixes");
  ASSERT_TRUE(release->pub_date.has_value());
  // raw keeps members the parser does not know.
  EXPECT_EQ(release->raw["extra"], 1);

  const auto keys = platform_keys();
  // The installer-kind key comes before the plain platform key.
  ASSERT_EQ(keys, (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  auto entry = select_platform_entry(*release, keys);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->url, "https://x.test/b");  // the installer-kind key first
  const std::vector<std::string> plain = {"linux-x86_64"};
  // With only the plain key, the first entry is chosen.
  EXPECT_EQ(select_platform_entry(*release, plain)->signature, "s1");
}

TEST(ReleaseFeed, MissingPlatformNamesEveryKeyTried) {
  auto release = parse_release(R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x.test/a","signature":"s"}}})");
  ASSERT_TRUE(release.ok());
  auto entry = select_platform_entry(*release, platform_keys());
  ASSERT_FALSE(entry.ok());
  // The error names every key that was tried, each in backticks.
  EXPECT_NE(entry.error().message.find("`linux-x86_64-appimage`"), std::string::npos) << entry.error().message;
  EXPECT_NE(entry.error().message.find("`linux-x86_64`"), std::string::npos) << entry.error().message;
}

TEST(ReleaseFeed, OneInstallerForEveryPlatformAndTheOptionalMembers) {
  // With no platforms map, the top-level url and signature serve every platform. name is read as
  // the version, and a null notes counts as absent.
  auto release = parse_release(R"({"name":"1.2.3","url":"https://x.test/i","signature":"sig","notes":null})");
  ASSERT_TRUE(release.ok()) << release.error().message;
  EXPECT_EQ(release->version.to_string(), "1.2.3");
  EXPECT_FALSE(release->notes.has_value());
  EXPECT_FALSE(release->pub_date.has_value());
  EXPECT_EQ(select_platform_entry(*release, platform_keys())->url, "https://x.test/i");
}

TEST(ReleaseFeed, InvalidReleasesSayWhy) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x.test/i"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x.test/i","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: "},
      {R"({"url":"https://x.test/i","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"1.0","url":"https://x.test/i","signature":"s"})", "invalid value for `version`: "},
      {R"({"version":"1.0.0","url":"not a url","signature":"s"})", "invalid value for `url`: "},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x.test/i"}}})",
       "invalid entry for platform `linux-x86_64`: the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","notes":5,"url":"https://x.test/i","signature":"s"})", "invalid type for `notes`"},
      {R"([1,2])", "the release JSON is not an object"},
      {R"({"version":)", "the release JSON could not be parsed"},
  };
  for (const auto& [body, expected] : rows) {
    auto release = parse_release(body);
    ASSERT_FALSE(release.ok()) << body;
    // A prefix test, because some messages continue after ": " with the parser's own detail.
    EXPECT_EQ(release.error().message.rfind(expected, 0), 0u) << body << " -> " << release.error().message;
  }
}

TEST(FeedAddress, PlaceholdersAreFilledAlsoWhenPercentEncoded) {
  // Both the literal braces and their percent-encoded form, in either hex case, are replaced;
  // target, arch and bundle type come from this platform.
  EXPECT_EQ(substitute_feed_placeholders(
                "https://u.test/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?k=%7b%7bbundle_type%7d%7d", "0.13.2"),
            "https://u.test/linux/x86_64/0.13.2?k=appimage");
}

// Narrows each int to a byte, so the rows can be written as hex literals.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int b : values) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(InstallerKind, RecognisedByTheFirstBytes) {
  const std::pair<std::vector<std::uint8_t>, std::optional<InstallerKind>> rows[] = {
      {bytes({0x50, 0x4B, 0x03, 0x04, 0}), InstallerKind::zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), InstallerKind::zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), InstallerKind::zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), InstallerKind::zip},
      {bytes({0x50, 0x4B, 0x30, 0x30}), std::nullopt},
      {bytes({0x50, 0x4B}), std::nullopt},
      {bytes({0x4D, 0x5A, 0x90}), InstallerKind::exe},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), InstallerKind::msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x7F, 0x45, 0x4C, 0x46, 2}), InstallerKind::elf},
      {bytes({0x7F, 0x45, 0x4C}), std::nullopt},
      {bytes({'#', '!', '/', 'b'}), std::nullopt},
      {bytes({}), std::nullopt},
  };
  // A prefix shorter than a complete signature gives no kind, and one row finds the zip signature
  // after four leading bytes. Each failure prints the prefix size to show which row it was.
  for (const auto& [prefix, kind] : rows) EXPECT_EQ(detect_installer_kind(prefix), kind) << prefix.size();
}

TEST(InstallerCommandLine, ExecutableInstallerQuoting) {
  const std::pair<const char*, const char*> rows[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"--url=tavrin://x/y", "\"--url=tavrin://x/y\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "a\\\\\\\"b"},
  };
  for (const auto& [arg, quoted] : rows) EXPECT_EQ(quote_exe_argument(arg), quoted) << arg;

  const std::vector<std::string> forwarded = {"--open", "a b"};
  // Passive adds /P /R, quiet adds /S /R and basic UI adds neither. Forwarded arguments follow
  // /ARGS, quoted by the rule above.
  EXPECT_EQ(join_command_line(exe_installer_items(InstallMode::passive, forwarded, {})),
            "/P /R /UPDATE /ARGS --open \"a b\"");
  EXPECT_EQ(join_command_line(exe_installer_items(InstallMode::quiet, {}, {})), "/S /R /UPDATE /ARGS");
  EXPECT_EQ(join_command_line(exe_installer_items(InstallMode::basic_ui, {}, {})), "/UPDATE /ARGS");
}

TEST(InstallerCommandLine, WindowsInstallerPackage) {
  const std::pair<const char*, const char*> rows[] = {
      {"plain", "plain"},
      {"", "\"\"\"\""},
      {"a b", "\"\"a b\"\""},
      {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
      {"--path=C:\\a b", "--path=\"\"C:\\a b\"\""},
      {"-x", "-x"},
      {"-name with space", "\"\"-name with space\"\""},
  };
  // Quotes are doubled, and a part that needs quoting is wrapped in doubled quotes. For --path=
  // only the value after = is wrapped, and a leading dash alone needs no quoting.
  for (const auto& [arg, quoted] : rows) EXPECT_EQ(quote_msi_argument(arg), quoted) << arg;

  const std::vector<std::string> forwarded = {"--open", "a b"};
  // The whole forwarded list is joined and then wrapped once more in plain quotes as the
  // LAUNCHAPPARGS value.
  EXPECT_EQ(join_command_line(msi_installer_items(InstallMode::passive, "C:\\t\\i.msi", forwarded, {})),
            "/i C:\\t\\i.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--open \"\"a b\"\"\"");
  EXPECT_EQ(join_command_line(msi_installer_items(InstallMode::basic_ui, "p", {}, {})),
            "/i p /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msiexec_path(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  // With no system root, the bare name is returned and left to the path lookup.
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

TEST(UpdateChannel, OnlyTheExactTextPreviewIsPreview) {
  const std::pair<std::optional<std::string>, const char*> rows[] = {
      {std::nullopt, "stable"}, {"", "stable"},         {"stable", "stable"}, {"Preview", "stable"},
      {" preview", "stable"},   {"preview ", "stable"}, {"PREVIEW", "stable"}, {"preview", "preview"},
  };
  for (const auto& [arg, channel] : rows) {
    EXPECT_EQ(services::update_channel_name(services::update_channel_from_arg(arg)), channel) << arg.value_or("<none>");
  }
  // The port is kept. Stable gets its own address and then the given one, while preview gets only
  // its own address.
  auto stable = services::feed_addresses(services::UpdateChannel::stable, "https://u.test:8443/latest.json");
  ASSERT_TRUE(stable.ok());
  EXPECT_EQ(*stable, (std::vector<std::string>{"https://u.test:8443/stable/latest.json", "https://u.test:8443/latest.json"}));
  auto preview = services::feed_addresses(services::UpdateChannel::preview, "https://u.test/latest.json");
  EXPECT_EQ(*preview, (std::vector<std::string>{"https://u.test/preview/latest.json"}));
  // An address with no host is refused.
  EXPECT_FALSE(services::parse_feed_endpoint("https://").ok());
}

TEST(UpdateAnswers, KeysInOrderAndNulls) {
  // No update is answered as JSON null.
  EXPECT_EQ(services::update_info_to_json(std::nullopt), "null");
  EXPECT_EQ(services::update_info_to_json(services::DesktopUpdateInfo{"desktop-update-1", "0.13.2", "0.14.0",
                                                                      std::nullopt, std::nullopt, "stable"}),
            R"({"updateId":"desktop-update-1","currentVersion":"0.13.2","version":"0.14.0","date":null,"body":null,"channel":"stable"})");
  // Keys come in a fixed order, and a missing length is written as null.
  EXPECT_EQ(services::update_progress_json("desktop-update-2", "Started", 10, std::nullopt),
            R"({"updateId":"desktop-update-2","event":"Started","data":{"contentLength":10,"chunkLength":null}})");
}

TEST(Download, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(403), "Forbidden");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // An unknown status gives an empty phrase.
  EXPECT_EQ(reason_phrase(599), "");
}

TEST(Download, BufferGrowsPastItsReservationAndKeepsEveryByte) {
  DownloadBuffer buffer;
  ASSERT_TRUE(buffer.reserve(1000));  // announced too small: growth must keep what came
  std::string expected;
  // 400 chunks of 16381 bytes make 6,552,400 bytes, far past the 1000 reserved.
  for (int i = 0; i < 400; ++i) {
    const std::string chunk(16381, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.append(chunk));
    expected += chunk;
  }
  DownloadBuffer moved = std::move(buffer);
  // The moved-from buffer is left empty.
  EXPECT_TRUE(buffer.bytes().empty());
  ASSERT_EQ(moved.bytes().size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), moved.bytes().begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST(UpdaterBuild, RefusesFeedAddressesThatAreNotHttps) {
  UpdaterBuild build;
  // url::parse accepts the http address; only Updater::build refuses it.
  build.feed_urls.push_back(*url::parse("http://u.test/latest.json"));
  auto updater = Updater::build(build);
  ASSERT_FALSE(updater.ok());
  EXPECT_NE(updater.error().message.find("https"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
