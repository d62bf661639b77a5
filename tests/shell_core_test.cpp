#include "shell/assets.hpp"
#include "shell/capture_files.hpp"
#include "shell/launch_options.hpp"
#include "shell/page_origin.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace lib = corvana_arena_client_lib;

namespace {

TEST(LaunchOptions, ShellOptionsAreTakenAndTheRestBecomeTheQueryString) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
    bool automation;
    std::string screenshot;
  } cases[] = {
      {{}, "", false, ""},
      {{"--instance", "2", "--debug-ui"}, "instance=2&debugUi=1", false, ""},
      {{"--name=DJ ALPHA", "--player-id", "p-1"}, "name=DJ%20ALPHA&playerId=p-1", false, ""},
      {{"--automation", "--api", "http://127.0.0.1:8787/"}, "api=http%3A%2F%2F127.0.0.1%3A8787%2F", true, ""},
      {{"--screenshot", "/tmp/w.png", "--source", "inf-notebook"}, "source=inf-notebook", false, "/tmp/w.png"},
      {{"--name", "ＤＪ ツバサ&x=1"}, "name=%EF%BC%A4%EF%BC%AA%20%E3%83%84%E3%83%90%E3%82%B5%26x%3D1", false, ""},
      {{"stray", "--capture", "--capture-delay-ms", "800"}, "capture=1&captureDelayMs=800", false, ""},
  };
  for (const auto& c : cases) {
    const auto options = lib::parse_launch_options(c.args);
    EXPECT_EQ(options.query, c.query);
    EXPECT_EQ(options.automation, c.automation);
    EXPECT_EQ(options.screenshot.value_or("").string(), c.screenshot);
  }
}

TEST(LaunchOptions, ChartMasterIsAShellOption) {
  struct Case {
    std::vector<std::string> args;
    std::string chart_master;
    std::string query;
  } cases[] = {
      {{"--chart-master", "/srv/full master.json", "--instance", "2"}, "/srv/full master.json", "instance=2"},
      {{"--chart-master=/srv/m.json"}, "/srv/m.json", ""},
      {{"--instance", "2"}, "", "instance=2"},
  };
  for (const auto& c : cases) {
    const auto options = lib::parse_launch_options(c.args);
    EXPECT_EQ(options.chart_master.value_or("").string(), c.chart_master);
    EXPECT_EQ(options.query, c.query);
  }
}

TEST(LaunchOptions, UpdateOverridesAreShellOptions) {
  const auto options = lib::parse_launch_options({"--update-endpoint", "http://127.0.0.1:9/latest.json",
                                                  "--update-pubkey=dGVzdA==", "--update-install-path",
                                                  "/tmp/app copy", "--instance", "2"});
  EXPECT_EQ(options.update_endpoint.value_or(""), "http://127.0.0.1:9/latest.json");
  EXPECT_EQ(options.update_pubkey.value_or(""), "dGVzdA==");
  EXPECT_EQ(options.update_install_path.value_or("").string(), "/tmp/app copy");
  EXPECT_EQ(options.query, "instance=2");
  const auto none = lib::parse_launch_options({"--instance", "2"});
  EXPECT_FALSE(none.update_endpoint || none.update_pubkey || none.update_install_path);
}

TEST(LaunchOptions, TheUpdateTargetDefaultsToTheBuiltPlatform) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{}, "updateTarget=linux-x86_64"},
      {{"--instance", "2"}, "instance=2&updateTarget=linux-x86_64"},
      {{"--update-target", "windows-x86_64", "--instance", "2"}, "updateTarget=windows-x86_64&instance=2"},
      {{"--update-target=", "--debug-ui"}, "debugUi=1&updateTarget=linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto options = lib::parse_launch_options(c.args);
    lib::add_default_update_target(options, "linux-x86_64");
    EXPECT_EQ(options.query, c.query);
  }
}

TEST(CaptureFiles, APageOfferedNameStaysAPlainPngNameInsideTheCaptureFolder) {
  struct Case {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"arena-final.png", "arena-final.png"},
      {"bpl-result", "bpl-result.png"},
      {"../../.bashrc", "bashrc.png"},
      {"/etc/passwd.png", "passwd.png"},
      {"..\\..\\x.png", "x.png"},
      {"a b/c?d*.png", "c-d-.png"},
      {"ルーム.png", "---------.png"},
      {"..", "visual-scenario.png"},
      {"", "visual-scenario.png"},
      {"dir/", "visual-scenario.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::capture_file_name(c.suggested), c.name) << c.suggested;
}

TEST(CaptureFiles, TheFolderIsTheConfiguredOneElseCapturesInTheDataFolder) {
  const std::filesystem::path data = "/home/u/.local/share/app";
  EXPECT_EQ(lib::capture_directory(data, nullptr), data / "captures");
  EXPECT_EQ(lib::capture_directory(data, " \t"), data / "captures");
  EXPECT_EQ(lib::capture_directory(data, "/tmp/shots"), std::filesystem::path("/tmp/shots"));
}

std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, ServesDecompressedFilesByPath) {
  const std::string page = "<!doctype html><html lang=\"ja\"><title>Corvana Dadir</title><div id=\"root\"></div>";
  const std::string sound(5000, '\x7f');
  const auto packed_page = compress(page);
  const auto packed_sound = compress(sound);
  const unsigned char garbage[] = {1, 2, 3};
  const lib::EmbeddedAsset assets[] = {
      {"/index.html", "text/html; charset=utf-8", packed_page.data(), packed_page.size(), page.size()},
      {"/se/count_beep.mp3", "audio/mpeg", packed_sound.data(), packed_sound.size(), sound.size()},
      {"/broken.js", "text/javascript", garbage, sizeof garbage, 10},
  };
  const lib::AssetTable table{assets, 3};

  struct Case {
    std::string path;
    const std::string* body;
    std::string type;
  } cases[] = {
      {"/", &page, "text/html; charset=utf-8"},
      {"", &page, "text/html; charset=utf-8"},
      {"/index.html?instance=2", &page, "text/html; charset=utf-8"},
      {"/se/count_beep.mp3", &sound, "audio/mpeg"},
  };
  for (const auto& c : cases) {
    auto served = lib::serve_asset(table, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->body, *c.body) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  EXPECT_FALSE(lib::serve_asset(table, "/se/missing.mp3"));
  EXPECT_FALSE(lib::serve_asset(table, "/broken.js"));  // corrupt data is never served
}

TEST(EmbeddedAssets, TheBuiltUiIsEmbeddedWithEntryPageAndSounds) {
  const auto table = lib::embedded_assets();
  auto index = lib::serve_asset(table, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("<title>Corvana Dadir</title>"), std::string::npos);
  EXPECT_NE(index->body.find("lang=\"ja\""), std::string::npos);
  for (const char* cue : {"round_intro", "count_beep", "phase_locked", "count_go", "match_found", "cancel", "error"}) {
    auto sound = lib::serve_asset(table, std::string("/se/") + cue + ".mp3");
    ASSERT_TRUE(sound) << cue;
    EXPECT_EQ(sound->content_type, "audio/mpeg");
    EXPECT_GT(sound->body.size(), 500u) << cue;
  }
}

TEST(PageOrigins, OnlyTheAppsOwnPageDrivesTheBackendOrIsLoaded) {
  struct Case {
    const char* uri;
    bool app_page;  // the bridge answers it
    bool loads;     // the view may load it
  } cases[] = {
      {"app://localhost/index.html?debugUi=1", true, true},
      {"app://localhost/", true, true},
      {"APP://LOCALHOST/index.html", true, true},
      {"app://localhost.example.com/index.html", false, false},
      {"app://other/index.html", false, false},
      {"http://127.0.0.1:8000/foreign.html", false, false},
      {"https://example.com/", false, false},
      {"http://localhost:1420/", false, false},  // the development server only when it is given
      {"data:text/html,<script>webkit.messageHandlers.corvana.postMessage({})</script>", false, false},
      {"file:///tmp/page.html", false, false},
      {"javascript:alert(1)", false, false},
      {"about:blank", false, true},
      {"blob:app://localhost/5e0c7d6a-1", false, true},  // a download the page made
      {"blob:http://127.0.0.1:8000/5e0c7d6a-1", false, false},
      {"", false, false},
  };
  const lib::PageOrigins origins(std::nullopt);
  for (const auto& c : cases) {
    EXPECT_EQ(origins.is_app_page(c.uri), c.app_page) << c.uri;
    EXPECT_EQ(origins.may_load(c.uri), c.loads) << c.uri;
  }
}

TEST(PageOrigins, TheDevelopmentServerIsTheAppsWhenGiven) {
  const lib::PageOrigins origins(std::string("http://localhost:1420/?x=1"));
  struct Case {
    const char* uri;
    bool app_page;
  } cases[] = {
      {"http://localhost:1420/", true},
      {"http://localhost:1420/index.html?debugUi=1", true},
      {"app://localhost/index.html", true},
      {"http://localhost:1421/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1:1420/", false},
      {"http://localhost:1420.example.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origins.is_app_page(c.uri), c.app_page) << c.uri;
    EXPECT_EQ(origins.may_load(c.uri), c.app_page) << c.uri;
  }
  EXPECT_EQ(lib::origin_of("http://user:secret@Example.com:8080/a?b#c"), "http://example.com:8080");
}

}  // namespace
