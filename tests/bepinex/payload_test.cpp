/*
 * Follows the installer's payload from announcement to checked files. Digests, announcement
 * parsing and package validation are tested on data held in memory or small files, and the folder
 * lookups on a fake platform. The PreparePayload tests then run prepare_payload with real curl
 * against a local service. They look at the chosen paths, the log, the service's record of
 * requests and the files in the cache folder, because together these show what was fetched, what
 * was reused and that a failed download leaves no partial file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "base/app_folders.h"
#include "system/resource_folder.h"
#include "bepinex/payload.h"
#include "platform/sha256.h"
#include "standins/loader_package.h"
#include "standins/service.h"
#include "testing/fake_platform.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::FakePlatform;
using testing::loader_package_files;
using testing::PackageFile;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::zip_bytes;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir dir;
  const std::string big(300'000, 'q');  // several read chunks
  write_file(dir / "f", big);
  // The file digest is compared with the in-memory one, which the two known digests above have
  // already pinned.
  EXPECT_EQ(sha256_file(dir / "f"), sha256_hex(big));
  // A file that cannot be opened gives an error carrying the errno value, not the digest of empty
  // input.
  EXPECT_EQ(sha256_file(dir / "missing").error().code, ENOENT);
}

TEST(LatestClient, OnlyAcceptableAnnouncementsAreKept) {
  // Upper case on purpose: such a digest is accepted, and the last check of this test expects it
  // back in lower case, the form in which the digests above come out.
  const std::string digest(64, 'A');
  struct Case {
    std::string text;
    bool accepted;
  };
  // The rows sit on the edges of each rule. A version of 32 characters passes and one of 33 does
  // not; size 0 passes and -1 does not; the digest may be left out but may not be null, short or
  // outside the hex digits. The strict version characters matter because the version becomes part
  // of a file name in the cache, as in HalcyronClient-1.2.0.dll.
  const Case cases[] = {
      {R"({"version": "1.2.0-beta", "size": 12})", true},
      {R"( {"version": "v2", "size": 0, "notes": [1]} )", true},
      {R"({"version": "1.2.0", "size": 12, "sha256": ")" + digest + R"("})", true},
      {R"({"version": ")" + std::string(32, '9') + R"(", "size": 1})", true},
      {R"({"version": ")" + std::string(33, '9') + R"(", "size": 1})", false},
      {R"({"version": "", "size": 1})", false},
      {R"({"version": "1/2", "size": 1})", false},
      {R"({"version": "1 2", "size": 1})", false},
      {R"({"version": "1_2", "size": 1})", false},
      {R"({"version": "1.2é", "size": 1})", false},
      {R"({"version": "1.2", "size": -1})", false},
      {R"({"version": "1.2"})", false},
      {R"({"version": "1.2", "size": 1} x)", false},
      {R"({"version": "1.2", "size": 1, "sha256": "abc"})", false},
      {R"({"version": "1.2", "size": 1, "sha256": null})", false},
      {R"({"version": "1.2", "size": 1, "sha256": ")" + std::string(64, 'g') + R"("})", false},
      {"<html>503</html>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_latest_client(c.text).has_value(), c.accepted);
  }
  EXPECT_EQ(parse_latest_client(R"({"version": "1.2.0", "size": 12, "sha256": ")" + digest + R"("})")->sha256,
            std::string(64, 'a'));
}

// Renders each file as "index:path" followed by a space, the last one included, so expected
// strings must end in a space too. generic_string gives forward slashes on every host.
std::string paths_of(const Payload& payload) {
  std::string out;
  for (const PayloadFile& f : payload.files) out += std::to_string(f.index) + ":" + f.path.generic_string() + " ";
  return out;
}

TEST(PayloadArchive, AcceptedPackagesAndWhatTheyClaim) {
  // Nothing needs to exist at this path: the archive is read from memory, and the path serves to
  // name the package.
  const fs::path package = "/cache/pkg.zip";
  {
    auto archive = zip::ZipReader::from_bytes(zip_bytes(loader_package_files("WinHTTP.DLL")));
    ASSERT_TRUE(archive);
    auto payload = validate_payload_archive(package, *archive);
    ASSERT_TRUE(payload) << payload.error().message("");
    // The entry was packed as "WinHTTP.DLL"; the proxy comes back in lower case, and so does its
    // path below.
    EXPECT_EQ(payload->proxy, "winhttp.dll");
    // The index is the entry's place in the archive, not in this list. The gaps at 3, 4 and 8 are
    // entries that yield no file, and they still count.
    EXPECT_EQ(paths_of(*payload),
              "0:winhttp.dll 1:doorstop_config.ini 2:.doorstop_version 5:BepInEx/core/BepInEx.Unity.IL2CPP.dll "
              "6:BepInEx/core/BepInEx.Core.dll 7:BepInEx/config/BepInEx.cfg 9:dotnet/coreclr.dll ");
    // Each first path component appears once, however many files lie below it: BepInEx stands here
    // for three of them.
    EXPECT_EQ(payload->top_level,
              (std::set<std::string>{".doorstop_version", "BepInEx", "doorstop_config.ini", "dotnet", "winhttp.dll"}));
  }
  {
    // Everything below one top folder: the folder is removed from every path.
    std::vector<PackageFile> wrapped;
    // The wrapped files use a backslash after the top folder while the folder's own entry below
    // uses a slash, so both must be understood as separators for the common folder to be found.
    for (PackageFile f : loader_package_files("version.dll")) wrapped.push_back({"BepInEx_x64\\" + f.name, f.data});
    wrapped.push_back({"BepInEx_x64/", ""});
    auto archive = zip::ZipReader::from_bytes(zip_bytes(wrapped));
    ASSERT_TRUE(archive);
    auto payload = validate_payload_archive(package, *archive);
    ASSERT_TRUE(payload) << payload.error().message("");
    EXPECT_EQ(payload->proxy, "version.dll");
    // Removing the top folder changes the paths but not the indices, which still point into the
    // archive as it was packed.
    EXPECT_TRUE(paths_of(*payload).starts_with("0:version.dll 1:doorstop_config.ini")) << paths_of(*payload);
  }
}

TEST(PayloadArchive, RefusedPackages) {
  const fs::path package = "/cache/pkg.zip";
  // Starts from a package that would be accepted, so the added entry is the one reason for
  // refusal.
  const auto with = [](std::vector<PackageFile> extra, std::string_view proxy = "winhttp.dll") {
    auto files = loader_package_files(proxy);
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
  };
  auto no_core = loader_package_files();
  // With the real core folder gone, a lower-case look-alike takes its place. It must not satisfy
  // the check: the core folder is matched by exact case, whereas proxy names are matched in any
  // case.
  std::erase_if(no_core, [](const PackageFile& f) { return f.name.starts_with("BepInEx/core"); });
  no_core.push_back({"bepinex/core/x.dll", "lower case"});

  struct Case {
    std::string name;
    std::vector<PackageFile> files;
    ErrorKind kind;
    std::string message;
  };
  // Two kinds of refusal are kept apart. Unsuitable contents give payload_invalid with the
  // package's path in the message; an entry that would leave the folder gives unsafe_archive_path
  // and quotes the entry as packed, backslashes included. "BepInEx/../../evil.dll" goes one level
  // down and two up, so it ends outside the root.
  const Case cases[] = {
      {"only folders",
       {{"BepInEx/", ""}, {"BepInEx/core/", ""}},
       ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: archive is empty"},
      {"no proxy",
       {{"BepInEx/core/a.dll", ""}, {"dotnet/b", ""}},
       ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: no Doorstop proxy (version.dll or winhttp.dll) at archive root"},
      {"two proxies", with({{"VERSION.dll", ""}}), ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: archive ships more than one Doorstop proxy"},
      {"core in lower case", no_core, ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: BepInEx/core not found; is this a BepInEx 6 IL2CPP build?"},
      {"game file at the root", with({{"UnityPlayer.dll", ""}}), ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: archive would overwrite game file UnityPlayer.dll"},
      {"game folder in another case", with({{"plugins/x.dll", ""}}), ErrorKind::payload_invalid,
       "installer payload is invalid: /cache/pkg.zip: archive would overwrite game file plugins"},
      {"climbing entry", with({{"BepInEx/../../evil.dll", ""}}), ErrorKind::unsafe_archive_path,
       "archive contains an unsafe path: BepInEx/../../evil.dll"},
      {"drive letter", with({{"C:\\Windows\\evil.dll", ""}}), ErrorKind::unsafe_archive_path,
       "archive contains an unsafe path: C:\\Windows\\evil.dll"},
      {"leading slash", with({{"/etc/evil", ""}}), ErrorKind::unsafe_archive_path,
       "archive contains an unsafe path: /etc/evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = zip::ZipReader::from_bytes(zip_bytes(c.files));
    ASSERT_TRUE(archive);
    auto payload = validate_payload_archive(package, *archive);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().kind, c.kind);
    EXPECT_EQ(payload.error().message(""), c.message);
  }
}

TEST(Folders, AppDataAndResourceFolders) {
  TempDir dir;
  FakePlatform platform;
  Context ctx(Settings{"h", 1, 15569, "1.3.8", "rizev.quorvale.installer"}, platform);
  // The fake platform has neither a data folder nor an executable path yet, so both lookups have
  // to fail, each with a message saying which folder it was after.
  auto missing = app_data_dir(ctx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message("").starts_with("resolving app data folder: ")) << missing.error().message("");
  EXPECT_TRUE(resource_dir(ctx).error().message("").starts_with("resolving resource folder: "));

  platform.roaming_ = dir / "data";
  // The last Settings value, the application's identifier, becomes the folder name below the
  // platform's data folder.
  EXPECT_EQ(app_data_dir(ctx), dir / "data/rizev.quorvale.installer");

  // The executable reached through a link: resources beside the real file,
  // else the share folder of the prefix.
  const fs::path real = fs::canonical(dir.path()) / "opt/bin/quorvale-mod-manager";
  write_file(real, "");
  fs::create_directories(dir / "links");
  fs::create_symlink(real, dir / "links/qmm");
  platform.exe_ = dir / "links/qmm";
  // Two levels up from opt/bin/quorvale-mod-manager is opt, so the answer is
  // opt/share/quorvale-mod-manager. It is returned although that folder was not created.
  EXPECT_EQ(resource_dir(ctx), real.parent_path().parent_path() / "share/quorvale-mod-manager");
  // Once a resources folder exists beside the real file, it wins over the share folder.
  fs::create_directories(real.parent_path() / "resources");
  EXPECT_EQ(resource_dir(ctx), real.parent_path() / "resources");
}

// prepare_payload against the stand-in service, with real curl.
class PreparePayload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CURL_CA_BUNDLE", service.ca_bundle().c_str(), 1);
    // Without this the fake platform would not run the real curl.
    platform.real_tools_ = true;
    platform.roaming_ = dir / "data";
    platform.exe_ = dir / "app/quorvale-mod-manager";
    write_file(*platform.exe_, "");
    // This folder must exist before a test runs, or the resource lookup would settle on the share
    // folder and bundled() would point at the wrong place.
    fs::create_directories(dir / "app/resources");
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  }

  // Publishes the plugin and an announcement whose size is taken from it, so the two agree unless
  // a test interferes. `extra` is raw JSON placed after the size, so it has to begin with a comma.
  void announce(std::string_view plugin, std::string version = "1.2.0", std::string extra = "") {
    service.put_file("/downloads/HalcyronClient.dll", plugin);
    service.put_file("/downloads/client-version.json",
                     R"({"version": ")" + version + R"(", "size": )" + std::to_string(plugin.size()) + extra + "}");
  }

  // Mirrors the app data folder that the code under test works out, so the middle part must equal
  // the identifier given to ctx below.
  fs::path cache() const { return dir / "data/rizev.quorvale.installer/payload"; }
  fs::path bundled() const { return dir / "app/resources/payload"; }

  // Whether the cache folder holds any ".part" file.
  bool partial_left() const {
    // The iterator throws when the cache folder does not exist, so this may be called only after
    // prepare_payload has created it. Subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(cache()))
      if (entry.path().extension() == ".part") return true;
    return false;
  }

  // Declared before ctx because the initialiser of ctx asks the service for its host; platform has
  // to precede ctx likewise.
  testing::StandinService service;
  TempDir dir;
  FakePlatform platform;
  Context ctx{Settings{service.host(), 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  std::vector<std::string> log;
};

TEST_F(PreparePayload, DownloadsTheAnnouncedVersionAndThePackageOnce) {
  const std::string package = zip_bytes(loader_package_files());
  service.put_file("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip", package);
  announce("plugin v1.2.0 bytes", "1.2.0", R"(, "sha256": ")" + sha256_hex("plugin v1.2.0 bytes") + "\"");

  auto payload = prepare_payload(ctx);
  ASSERT_TRUE(payload) << payload.error().message("");
  EXPECT_EQ(payload->package, cache() / "BepInEx-Unity.IL2CPP-win-x64.zip");
  EXPECT_EQ(payload->plugin, cache() / "HalcyronClient-1.2.0.dll");
  EXPECT_EQ(payload->plugin_version, "1.2.0");
  EXPECT_EQ(read_file(payload->package), package);
  EXPECT_EQ(read_file(payload->plugin), "plugin v1.2.0 bytes");
  // The exact log also fixes the order: the package is fetched before the plugin.
  EXPECT_EQ(log, (std::vector<std::string>{"Fetching BepInEx package from " + service.host() + "...",
                                           "Downloading HalcyronClient v1.2.0..."}));
  EXPECT_FALSE(partial_left());

  // Everything is at hand now: only the announcement is asked for.
  service.clear_requests();
  log.clear();
  payload = prepare_payload(ctx);
  ASSERT_TRUE(payload);
  // Each download writes a log line, so an empty log means that neither was even started.
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/downloads/client-version.json");
}

TEST_F(PreparePayload, ACachedPluginOfTheWrongSizeOrDigestIsDownloadedAgain) {
  // A bundled package spares the package download, which leaves the plugin as the one thing
  // fetched from the service besides the announcement.
  write_file(bundled() / "BepInEx-Unity.IL2CPP-win-x64.zip", "bundled package");
  announce("fresh plugin", "2.0");
  write_file(cache() / "HalcyronClient-2.0.dll", "fresh plugi");  // one byte short
  auto payload = prepare_payload(ctx);
  ASSERT_TRUE(payload) << payload.error().message("");
  // The bundled package is used where it lies and is not copied into the cache.
  EXPECT_EQ(payload->package, bundled() / "BepInEx-Unity.IL2CPP-win-x64.zip");
  EXPECT_EQ(read_file(cache() / "HalcyronClient-2.0.dll"), "fresh plugin");
  EXPECT_EQ(service.requests_to("/downloads/HalcyronClient.dll").size(), 1u);

  // Same size, other bytes: only the announced digest tells them apart.
  announce("fresh plugin", "2.0", R"(, "sha256": ")" + sha256_hex("fresh plugin") + "\"");
  // Still 12 bytes, so the size check passes and only the digest can reveal the stale file.
  write_file(cache() / "HalcyronClient-2.0.dll", "FRESH PLUGIN");
  ASSERT_TRUE(prepare_payload(ctx));
  EXPECT_EQ(read_file(cache() / "HalcyronClient-2.0.dll"), "fresh plugin");
  // The service's record was not cleared in between, so the count is cumulative: one download for
  // the wrong size and one for the wrong digest.
  EXPECT_EQ(service.requests_to("/downloads/HalcyronClient.dll").size(), 2u);
}

TEST_F(PreparePayload, AShortOrForgedDownloadIsRefusedAndLeavesNothing) {
  write_file(bundled() / "BepInEx-Unity.IL2CPP-win-x64.zip", "bundled package");
  // Announced 100 bytes longer than what is served; curl itself succeeds.
  service.put_file("/downloads/HalcyronClient.dll", std::string(400, 'p'));
  // Written by hand because announce() would give the true size. With 400 bytes served and 500
  // announced, the transfer is complete as far as HTTP is concerned, and only the comparison with
  // the announcement catches it.
  service.put_file("/downloads/client-version.json", R"({"version": "1.3.0", "size": 500})");
  auto payload = prepare_payload(ctx);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().message(""),
            "installer payload is invalid: download of HalcyronClient v1.3.0 failed or was incomplete (400 of 500 "
            "bytes); try again in a minute");
  EXPECT_FALSE(fs::exists(cache() / "HalcyronClient-1.3.0.dll"));
  EXPECT_FALSE(partial_left());

  // The connection drops half way.
  announce(std::string(500, 'p'), "1.3.0");
  // This time the transfer itself breaks off; the message must still tell how much arrived.
  service.set_behaviour("/downloads/HalcyronClient.dll", {.cut = 200});
  payload = prepare_payload(ctx);
  ASSERT_FALSE(payload);
  EXPECT_NE(payload.error().message("").find("(200 of 500 bytes)"), std::string::npos) << payload.error().message("");
  EXPECT_FALSE(partial_left());
  service.clear_behaviours();

  // Far more than announced: curl stops before it has taken the body, so
  // the cache folder never holds what a hostile service pushes.
  announce(std::string(1000, 'p'), "1.3.0");
  // The announcement says 1000 bytes while the service tries to send 64 MiB.
  service.set_behaviour("/downloads/HalcyronClient.dll", {.oversize = 64 * 1024 * 1024});
  payload = prepare_payload(ctx);
  ASSERT_FALSE(payload);
  // The message is compared only up to this point, as the byte count after it is not pinned for
  // this case.
  EXPECT_NE(payload.error().message("").find("download of HalcyronClient v1.3.0 failed or was incomplete"),
            std::string::npos)
      << payload.error().message("");
  // The limit is far above the announced 1000 bytes because the service may hand data to socket
  // buffers before it notices that curl has gone. It is still well below 64 MiB, so taking the
  // whole body would fail.
  EXPECT_LT(service.bytes_sent("/downloads/HalcyronClient.dll").value(), 16u * 1024 * 1024);
  EXPECT_FALSE(partial_left());
  service.clear_behaviours();

  // Right size, wrong digest.
  announce(std::string(500, 'p'), "1.3.0", R"(, "sha256": ")" + sha256_hex("something else") + "\"");
  // Size and digest give different messages: here the length is right, so the message speaks of
  // the checksum and carries no byte count.
  payload = prepare_payload(ctx);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().message(""),
            "installer payload is invalid: download of HalcyronClient v1.3.0 does not match its announced checksum; "
            "try again in a minute");
  EXPECT_FALSE(fs::exists(cache() / "HalcyronClient-1.3.0.dll"));
  EXPECT_FALSE(partial_left());
}

TEST_F(PreparePayload, WithoutAnAnnouncementTheBundledPluginIsUsed) {
  write_file(bundled() / "BepInEx-Unity.IL2CPP-win-x64.zip", "bundled package");
  write_file(bundled() / "HalcyronClient.dll", "bundled plugin");
  // A missing, failing, or unacceptable announcement all count as none.
  const std::vector<std::function<void()>> no_announcement = {
      [] {},
      [&] { service.put_file("/downloads/client-version.json", R"({"version": "../x", "size": 3})"); },
      [&] { service.set_behaviour("/downloads/client-version.json", {.status = 500}); },
  };
  // The steps build on one service and their order matters. The first needs a service that has
  // published nothing; the third replaces the answer for the file that the second put there.
  for (const auto& arrange : no_announcement) {
    arrange();
    log.clear();
    auto payload = prepare_payload(ctx);
    ASSERT_TRUE(payload) << payload.error().message("");
    EXPECT_EQ(payload->plugin, bundled() / "HalcyronClient.dll");
    // The bundled plugin has no announcement to take a version from, and is reported as 1.0.0.
    EXPECT_EQ(payload->plugin_version, "1.0.0");
    EXPECT_EQ(log, std::vector<std::string>{"Version info unavailable; installing the bundled HalcyronClient"});
  }
  // With a bundled copy at hand, neither file may be requested, even though the service is
  // reachable.
  EXPECT_TRUE(service.requests_to("/downloads/HalcyronClient.dll").empty());
  EXPECT_TRUE(service.requests_to("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip").empty());
}

TEST_F(PreparePayload, AnUnreachableServiceFallsBackAndReportsNoError) {
  // Nothing is expected to listen on port 1, so connections are refused at once and the test does
  // not wait for a timeout. This context needs its own log sink, as the fixture's is attached to
  // ctx.
  Context offline(Settings{"127.0.0.1:1", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform);
  offline.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
  auto payload = prepare_payload(offline);
  ASSERT_TRUE(payload) << payload.error().message("");
  EXPECT_EQ(payload->package, cache() / "BepInEx-Unity.IL2CPP-win-x64.zip");
  // Without an announced version the cached plugin has no version in its file name.
  EXPECT_EQ(payload->plugin, cache() / "HalcyronClient.dll");
  EXPECT_EQ(payload->plugin_version, "1.0.0");
  EXPECT_EQ(log, (std::vector<std::string>{"Fetching BepInEx package from 127.0.0.1:1...",
                                           "Fetching HalcyronClient.dll from 127.0.0.1:1..."}));
  // Nothing arrived, so the install will report the missing files.
  EXPECT_FALSE(fs::exists(payload->package));
  EXPECT_FALSE(fs::exists(payload->plugin));
  EXPECT_FALSE(partial_left());
}

TEST_F(PreparePayload, AnInterruptedPackageDownloadIsNotKeptUnderItsName) {
  service.put_file("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip", zip_bytes(loader_package_files()));
  service.set_behaviour("/downloads/BepInEx-Unity.IL2CPP-win-x64.zip", {.cut = 40});
  // A one-byte plugin that downloads normally keeps the cut package as the only failure.
  announce("p");
  auto payload = prepare_payload(ctx);
  // A failed package download does not fail the call; the returned path simply has no file behind
  // it.
  ASSERT_TRUE(payload);
  EXPECT_FALSE(fs::exists(payload->package));
  EXPECT_FALSE(partial_left());

  // The next attempt fetches it whole.
  service.clear_behaviours();
  payload = prepare_payload(ctx);
  ASSERT_TRUE(payload);
  // Had the cut file been kept under the final name, the second call could have taken it for a
  // cached package and these bytes would differ.
  EXPECT_EQ(read_file(payload->package), zip_bytes(loader_package_files()));
}

TEST_F(PreparePayload, ASlowAnnouncementIsGivenUpAfterEightSeconds) {
  write_file(bundled() / "BepInEx-Unity.IL2CPP-win-x64.zip", "bundled package");
  write_file(bundled() / "HalcyronClient.dll", "bundled plugin");
  announce("p");
  // The delay is well beyond the eight-second limit, so an answer can only be missing because curl
  // gave up.
  service.set_behaviour("/downloads/client-version.json", {.delay_seconds = 20});
  auto announced = fetch_latest_client(ctx);
  EXPECT_FALSE(announced);
  const auto calls = platform.calls();
  ASSERT_FALSE(calls.empty());
  const std::vector<std::string> args = calls.back().second;
  // The limit appears twice, and curl lets the last occurrence of an option count. The 8 must
  // therefore come after the general 60; in the opposite order the announcement could hold things
  // up for a minute.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-fsSL", "--max-time", "60", "--max-time", "8"}));
}

}  // namespace
}  // namespace qmm
