#include "update/update_service.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "test_http_server.hpp"
#include "test_signer.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace corvana_arena_client_lib;
using namespace std::chrono_literals;
using update_test::TestHttpServer;
using namespace update_test;
using update_test::TestSigner;

namespace {

using corvana_test::RecordingSink;

struct Answer {
  CommandOutcome outcome;
};

const std::string kPackage = [] {
  std::string bytes = "#!/bin/sh\necho corvana 1.2.0\n";
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}();

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvana-update-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    target_ = dir_ / "corvana-dadir";
    { std::ofstream(target_) << "old program"; }
    config_.pubkey = signer_.public_key_config();
    config_.install_mode = "passive";
    options_.current_version = "1.0.0";
    options_.install_target = target_;
    options_.download_stall_timeout = 5s;
  }
  void TearDown() override {
    table_.reset();  // waits for running work
    fs::remove_all(dir_);
  }

  // Registers the commands against the current configuration.
  CommandTable& table() {
    if (!table_) {
      table_ = std::make_unique<CommandTable>();
      register_update_commands(*table_, sink_, config_, options_);
    }
    return *table_;
  }

  // Dispatches and returns at once with the answer to come.
  std::future<CommandOutcome> dispatch(const std::string& command, json::object args) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    table().dispatch(command, args, [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future;
  }

  static Answer answer_of(std::future<CommandOutcome>& future, const std::string& command) {
    Answer answer;
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return answer;
    }
    answer.outcome = future.get();
    return answer;
  }

  Answer call(const std::string& command, json::object args) {
    auto future = dispatch(command, std::move(args));
    return answer_of(future, command);
  }

  // The manifest's signature of `data` as the release script makes it: its trusted comment names
  // the version and the platform.
  std::string release(const std::string& version, const std::string& platform = platform_key(),
                      const std::string& data = kPackage, bool prehashed = true) const {
    return signer_.signature_manifest_with(data, "corvana-dadir " + version + " " + platform, prehashed);
  }

  std::string manifest(const std::string& version, const std::string& signature,
                       const std::string& platform = platform_key()) const {
    json::object package{{"url", server_.url("/download/corvana-dadir")}, {"signature", signature}};
    json::object m{{"version", version},
                   {"notes", "Faster start"},
                   {"pub_date", "2024-05-01T10:00:00Z"},
                   {"platforms", json::object{{platform, package}}}};
    return json::serialize(m);
  }

  // An endpoint offering `version`, and the package signed with `signature`.
  void serve_update(const std::string& version, const std::string& signature, std::size_t chunk_size = 4096) {
    server_.route("/latest.json", body_reply(manifest(version, signature)));
    server_.route("/download/corvana-dadir", chunked_reply(kPackage, chunk_size, 5ms));
    config_.endpoints = {server_.url("/latest.json")};
  }

  std::uint64_t check_rid() {
    const auto answer = call("plugin:updater|check", {});
    EXPECT_TRUE(answer.outcome.ok) << answer.outcome.error;
    if (!answer.outcome.ok || !answer.outcome.value.is_object()) return 0;
    return answer.outcome.value.at("rid").to_number<std::uint64_t>();
  }

  std::string target_content() const {
    std::ifstream in(target_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void expect_failure(const Answer& answer, const std::string& part) {
    EXPECT_FALSE(answer.outcome.ok);
    EXPECT_NE(answer.outcome.error.find(part), std::string::npos) << answer.outcome.error;
  }

  TestSigner signer_;
  TestHttpServer server_;
  RecordingSink sink_;
  UpdaterConfig config_;
  UpdateServiceOptions options_;
  fs::path dir_;
  fs::path target_;
  std::unique_ptr<CommandTable> table_;
};

}  // namespace

TEST_F(UpdateService, WithoutEndpointTheCheckFailsAtOnce) {
  const auto answer = call("plugin:updater|check", {});
  EXPECT_FALSE(answer.outcome.ok);
  EXPECT_EQ(answer.outcome.error, "Update check failed: no update endpoint is configured.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateService, TheSameVersionIsNoUpdate) {
  serve_update("1.0.0", release("1.0.0"));
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_TRUE(answer.outcome.value.is_null());
}

TEST_F(UpdateService, AnOlderVersionOrNoContentIsNoUpdate) {
  serve_update("0.9.5", release("0.9.5"));
  EXPECT_TRUE(call("plugin:updater|check", {}).outcome.value.is_null());
  server_.route("/latest.json", status_reply(204));
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_TRUE(answer.outcome.value.is_null());
}

TEST_F(UpdateService, ANewerVersionGivesAHandle) {
  serve_update("1.2.0", release("1.2.0"));
  auto hold = std::make_shared<ReplyHold>();
  server_.route("/latest.json", held(body_reply(manifest("1.2.0", release("1.2.0"))), hold));
  config_.endpoints = {server_.url("/latest.json?target={{target}}&arch={{arch}}&from={{current_version}}")};
  auto pending = dispatch("plugin:updater|check", {{"timeout", 5000}, {"headers", {{"X-Channel", "beta"}}}});
  // The network work does not block the caller: dispatch is back while the server still holds
  // its answer.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  hold->release();
  const auto answer = answer_of(pending, "check");
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  const auto& value = answer.outcome.value.as_object();
  EXPECT_GE(value.at("rid").to_number<std::uint64_t>(), 1u);
  EXPECT_EQ(value.at("currentVersion"), "1.0.0");
  EXPECT_EQ(value.at("version"), "1.2.0");
  EXPECT_EQ(value.at("date"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(value.at("body"), "Faster start");
  EXPECT_EQ(value.at("rawJson"), json::parse(manifest("1.2.0", release("1.2.0"))));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto dash = platform_key().find('-');
  EXPECT_EQ(requests[0].target, "/latest.json?target=linux&arch=" + platform_key().substr(dash + 1) + "&from=1.0.0");
  EXPECT_EQ(requests[0].headers.at("x-channel"), "beta");
}

TEST_F(UpdateService, ACustomTargetIsThePlatformKey) {
  server_.route("/latest.json", body_reply(manifest("2.0.0", "sig", "linux-appimage")));
  config_.endpoints = {server_.url("/{{target}}/latest.json")};
  server_.route("/linux-appimage/latest.json", body_reply(manifest("2.0.0", "sig", "linux-appimage")));
  const auto answer = call("plugin:updater|check", {{"target", "linux-appimage"}});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_EQ(answer.outcome.value.at("version"), "2.0.0");
}

TEST_F(UpdateService, AMissingPlatformFails) {
  server_.route("/latest.json", body_reply(manifest("1.2.0", "sig", "windows-x86_64")));
  config_.endpoints = {server_.url("/latest.json")};
  expect_failure(call("plugin:updater|check", {}),
                 "Update check failed: the manifest has no package for the platform `" + platform_key() + "`");
}

TEST_F(UpdateService, HttpErrorsAndBadJsonFailClearly) {
  server_.route("/broken.json", body_reply("<html>oops</html>"));
  server_.route("/error.json", status_reply(500, "boom"));
  config_.endpoints = {server_.url("/missing.json"), server_.url("/error.json"), server_.url("/broken.json")};
  const auto answer = call("plugin:updater|check", {});
  expect_failure(answer, "Update check failed: ");
  expect_failure(answer, "/missing.json: the server answered with HTTP status 404");
  expect_failure(answer, "/error.json: the server answered with HTTP status 500");
  expect_failure(answer, "/broken.json: the manifest is not valid JSON");
}

TEST_F(UpdateService, EndpointsAreTriedInOrder) {
  serve_update("1.2.0", release("1.2.0"));
  config_.endpoints = {server_.url("/missing.json"), server_.url("/latest.json")};
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_EQ(answer.outcome.value.at("version"), "1.2.0");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/missing.json");
  EXPECT_EQ(requests[1].target, "/latest.json");
}

TEST_F(UpdateService, RedirectsAreFollowed) {
  serve_update("1.2.0", release("1.2.0"));
  server_.route("/moved.json", redirect_reply("/latest.json"));
  config_.endpoints = {server_.url("/moved.json")};
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_EQ(answer.outcome.value.at("version"), "1.2.0");
}

TEST_F(UpdateService, TheTimeoutCoversTheWholeCheck) {
  server_.route("/slow.json", hanging_reply());
  server_.route("/slow2.json", hanging_reply());
  config_.endpoints = {server_.url("/slow.json"), server_.url("/slow2.json")};
  const auto answer = call("plugin:updater|check", {{"timeout", 400}});
  // The first endpoint used the whole timeout; the second was not tried at all.
  expect_failure(answer, "/slow.json: no answer within the timeout of 400 ms");
  expect_failure(answer, "/slow2.json: not tried, the timeout of 400 ms was used up");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateService, DownloadReportsProgressAndInstallReplacesTheTarget) {
  serve_update("1.2.0", release("1.2.0"));
  const auto rid = check_rid();
  auto hold = std::make_shared<ReplyHold>();
  server_.route("/download/corvana-dadir", held(chunked_reply(kPackage, 4096, 5ms), hold));
  auto pending = dispatch("plugin:updater|download", {{"rid", rid}});
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the download runs in the background";
  hold->release();
  const auto download = answer_of(pending, "download");
  ASSERT_TRUE(download.outcome.ok) << download.outcome.error;
  EXPECT_TRUE(download.outcome.value.is_null());

  const auto events = sink_.events();
  ASSERT_GE(events.size(), 3u);
  std::uint64_t received = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& [name, payload] = events[i];
    EXPECT_EQ(name, "updater://download");
    EXPECT_EQ(payload.at("rid").to_number<std::uint64_t>(), rid);
    const std::string event(payload.at("event").as_string());
    if (i == 0) {
      EXPECT_EQ(event, "Started");
      EXPECT_EQ(payload.at("data").at("contentLength").to_number<std::uint64_t>(), kPackage.size());
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(event, "Finished");
      EXPECT_FALSE(payload.as_object().contains("data"));
    } else {
      EXPECT_EQ(event, "Progress");
      const auto chunk = payload.at("data").at("chunkLength").to_number<std::uint64_t>();
      EXPECT_GT(chunk, 0u);
      received += chunk;
    }
  }
  EXPECT_EQ(received, kPackage.size());
  EXPECT_EQ(target_content(), "old program") << "downloading does not install";

  const auto install = call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(install.outcome.ok) << install.outcome.error;
  EXPECT_EQ(target_content(), kPackage);
  struct stat info {};
  ASSERT_EQ(::stat(target_.c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file is left";
  EXPECT_TRUE(call("plugin:updater|close", {{"rid", rid}}).outcome.ok);
}

TEST_F(UpdateService, ALegacySignatureAndAnUnknownLengthWork) {
  serve_update("1.2.0", release("1.2.0", platform_key(), kPackage, false));
  server_.route("/download/corvana-dadir", unsized_reply(kPackage));
  const auto rid = check_rid();
  const auto download = call("plugin:updater|download", {{"rid", rid}});
  ASSERT_TRUE(download.outcome.ok) << download.outcome.error;
  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().payload.at("data").at("contentLength").is_null());
}

TEST_F(UpdateService, ABadSignatureFailsTheDownload) {
  serve_update("1.2.0", release("1.2.0", platform_key(), "some other program"));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}),
                 "Update download failed: the update's signature does not match its contents");
  expect_failure(call("plugin:updater|install", {{"rid", rid}}), "has not been downloaded and verified");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, ASignatureByAnotherKeyFailsTheDownload) {
  TestSigner stranger;
  serve_update("1.2.0", stranger.signature_manifest_with(kPackage, "corvana-dadir 1.2.0 " + platform_key()));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "the update was signed with another key");
  expect_failure(call("plugin:updater|install", {{"rid", rid}}), "has not been downloaded and verified");
}

TEST_F(UpdateService, AMissingPublicKeyFailsBeforeDownloading) {
  serve_update("1.2.0", release("1.2.0"));
  config_.pubkey.clear();
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "no update public key is configured");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(UpdateService, AFailedDownloadEmitsNothing) {
  serve_update("1.2.0", release("1.2.0"));
  server_.route("/download/corvana-dadir", status_reply(404));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "HTTP status 404");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(UpdateService, InstallNeedsAVerifiedDownload) {
  serve_update("1.2.0", release("1.2.0"));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|install", {{"rid", rid}}),
                 "Update install failed: update " + std::to_string(rid) + " has not been downloaded and verified yet.");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, ClosedAndUnknownHandlesAreRejected) {
  serve_update("1.2.0", release("1.2.0"));
  const auto rid = check_rid();
  const auto closed = call("plugin:updater|close", {{"rid", rid}});
  ASSERT_TRUE(closed.outcome.ok) << closed.outcome.error;
  EXPECT_TRUE(closed.outcome.value.is_null());
  const std::string stale = "the update handle " + std::to_string(rid) + " is unknown or has already been closed.";
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "Update download failed: " + stale);
  expect_failure(call("plugin:updater|install", {{"rid", rid}}), "Update install failed: " + stale);
  expect_failure(call("plugin:updater|close", {{"rid", rid}}), "Update close failed: " + stale);
  expect_failure(call("plugin:updater|download", {{"rid", 4242}}),
                 "Update download failed: the update handle 4242 is unknown");
  EXPECT_NE(check_rid(), rid) << "ids are not reused";
}

TEST_F(UpdateService, MalformedArgumentsAreRejected) {
  expect_failure(call("plugin:updater|download", {}),
                 "invalid args `rid` for command `plugin:updater|download`: command requires the argument `rid`");
  expect_failure(call("plugin:updater|close", {{"rid", "one"}}),
                 "invalid args `rid` for command `plugin:updater|close`");
  expect_failure(call("plugin:updater|install", {{"rid", -1}}), "invalid args `rid`");
  expect_failure(call("plugin:updater|check", {{"timeout", "soon"}}),
                 "invalid args `timeout` for command `plugin:updater|check`");
  expect_failure(call("plugin:updater|check", {{"timeout", 0}}), "invalid args `timeout`");
  expect_failure(call("plugin:updater|check", {{"target", 5}}), "invalid args `target`");
  expect_failure(call("plugin:updater|check", {{"headers", {{"X-A", 1}}}}), "invalid args `headers`");
  expect_failure(call("plugin:updater|check", {{"headers", {{"X-A", "a\r\nInjected: yes"}}}}),
                 "invalid args `headers`");
  expect_failure(call("plugin:updater|check", {{"headers", "X-A: 1"}}), "invalid args `headers`");
}

TEST_F(UpdateService, HeadersMayComeAsPairs) {
  serve_update("1.2.0", release("1.2.0"));
  json::array pairs;
  pairs.emplace_back(json::array{"X-Channel", "nightly"});
  const auto answer = call("plugin:updater|check", {{"headers", pairs}});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_EQ(server_.requests().at(0).headers.at("x-channel"), "nightly");
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", answer.outcome.value.at("rid")}}).outcome.ok);
  EXPECT_EQ(server_.requests().at(1).headers.at("x-channel"), "nightly") << "the download sends them too";
}

TEST_F(UpdateService, ClosingStopsARunningDownload) {
  serve_update("1.2.0", release("1.2.0"), 512);
  // The server holds the package back: the download is running, whatever the machine's speed.
  auto hold = std::make_shared<ReplyHold>();
  server_.route("/download/corvana-dadir", held(chunked_reply(kPackage, 256, 50ms), hold));
  const auto rid = check_rid();
  auto future = dispatch("plugin:updater|download", {{"rid", rid}});
  while (server_.requests().size() < 2) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(call("plugin:updater|close", {{"rid", rid}}).outcome.ok);
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  hold->release();
  const auto outcome = future.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("cancelled"), std::string::npos) << outcome.error;
}

TEST_F(UpdateService, DestroyingTheTableCancelsRunningWork) {
  server_.route("/slow.json", hanging_reply());
  config_.endpoints = {server_.url("/slow.json")};
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto future = promise->get_future();
  // A timeout that never runs out here: only the cancellation can end the check.
  table().dispatch("plugin:updater|check", {{"timeout", 24 * 3600 * 1000}},
                   [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
  while (server_.requests().empty()) std::this_thread::sleep_for(10ms);
  table_.reset();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(future.get().ok);
}

TEST_F(UpdateService, ASignedPackageMustBeTheOfferedVersionForThisPlatform) {
  struct Case {
    const char* name;
    std::string offered;
    std::string signature;
    std::string refusal;
  } cases[] = {
      // An old, validly signed package served under a manifest that claims a newer version.
      {"downgrade", "9.9.9", release("0.9.0"), "the signed package is version 0.9.0, not the offered 9.9.9"},
      {"another platform", "1.2.0", release("1.2.0", "windows-x86_64"),
       "the signed package is for windows-x86_64, not for " + platform_key()},
      {"no release comment", "1.2.0", signer_.signature_manifest(kPackage), "the signed package does not say what it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_update(c.offered, c.signature);
    const auto rid = check_rid();
    const auto download = call("plugin:updater|download", {{"rid", rid}});
    expect_failure(download, "Update download failed: " + c.refusal);
    expect_failure(download, "; the downloaded package was discarded.");
    expect_failure(call("plugin:updater|install", {{"rid", rid}}), "has not been downloaded and verified");
    EXPECT_EQ(target_content(), "old program");
  }
}

TEST_F(UpdateService, OnlyHttpsIsFetchedExceptOnThisComputer) {
  const std::string port = std::to_string(server_.port());
  // An endpoint over plain http elsewhere is not asked at all.
  config_.endpoints = {"http://updates.invalid/latest.json"};
  expect_failure(call("plugin:updater|check", {}),
                 "Update check failed: http://updates.invalid/latest.json: refused: only https addresses are fetched");
  table_.reset();

  struct Case {
    const char* name;
    std::string package_url;
    std::string refusal;
  } cases[] = {
      {"a package over plain http elsewhere", "http://updates.invalid/corvana-dadir",
       "http://updates.invalid/corvana-dadir: refused: only https addresses are fetched"},
      {"a package redirected to plain http elsewhere", server_.url("/to-http"),
       server_.url("/to-http") +
           ": refused a redirect to http://updates.invalid/corvana-dadir: only https addresses are fetched"},
      {"a package redirected to another host", server_.url("/to-other-host"),
       server_.url("/to-other-host") + ": refused a redirect to http://localhost:" + port +
           "/download/corvana-dadir: redirects are followed only on 127.0.0.1."},
  };
  server_.route("/to-http", redirect_reply("http://updates.invalid/corvana-dadir"));
  server_.route("/to-other-host", redirect_reply("http://localhost:" + port + "/download/corvana-dadir"));
  server_.route("/download/corvana-dadir", body_reply(kPackage));
  config_.endpoints = {server_.url("/latest.json")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::object package{{"url", c.package_url}, {"signature", release("1.2.0")}};
    server_.route("/latest.json", body_reply(json::serialize(json::object{
                                      {"version", "1.2.0"}, {"platforms", json::object{{platform_key(), package}}}})));
    const auto rid = check_rid();
    expect_failure(call("plugin:updater|download", {{"rid", rid}}), "Update download failed: " + c.refusal);
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.target, "/download/corvana-dadir");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, ASlowServerCannotHoldTheDownloadForEver) {
  // 2 bytes a second never stalls, and would take hours for the whole package.
  options_.download_timeout = 1000ms;
  serve_update("1.2.0", release("1.2.0"));
  server_.route("/download/corvana-dadir", chunked_reply(kPackage, 1, 500ms));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}),
                 "Update download failed: " + server_.url("/download/corvana-dadir") +
                     ": the download did not finish within 1 s");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, APackageOverTheBoundIsRefusedBeforeItIsRead) {
  options_.max_package_bytes = 1000;
  serve_update("1.2.0", release("1.2.0"));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "the response is larger than 1000 bytes");
  EXPECT_TRUE(sink_.events().empty()) << "not even started";
}

TEST_F(UpdateService, ErrorsNameAddressesWithoutCredentialsOrQuery) {
  const std::string port = std::to_string(server_.port());
  config_.endpoints = {"http://player:secret@127.0.0.1:" + port + "/missing.json?token=abc"};
  const auto check = call("plugin:updater|check", {});
  expect_failure(check, "Update check failed: http://127.0.0.1:" + port +
                            "/missing.json: the server answered with HTTP status 404.");
  table_.reset();

  json::object package{{"url", "http://player:secret@127.0.0.1:" + port + "/gone?token=abc"},
                       {"signature", release("1.2.0")}};
  server_.route("/latest.json", body_reply(json::serialize(json::object{
                                    {"version", "1.2.0"}, {"platforms", json::object{{platform_key(), package}}}})));
  config_.endpoints = {server_.url("/latest.json")};
  const auto download = call("plugin:updater|download", {{"rid", check_rid()}});
  expect_failure(download, "Update download failed: http://127.0.0.1:" + port +
                               "/gone: the server answered with HTTP status 404.");
  for (const auto* error : {&check.outcome.error, &download.outcome.error}) {
    EXPECT_EQ(error->find("secret"), std::string::npos) << *error;
    EXPECT_EQ(error->find("token"), std::string::npos) << *error;
  }
}

TEST_F(UpdateService, AnInstallStartsTheNewVersionWithTheSameArgumentsAndEndsThisOne) {
  const auto marker = dir_ / "started-with";
  // The new "version" says how it was started.
  const std::string program = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + ".tmp'\nmv '" +
                              marker.string() + ".tmp' '" + marker.string() + "'\n";
  server_.route("/latest.json", body_reply(manifest("1.2.0", release("1.2.0", platform_key(), program))));
  server_.route("/download/corvana-dadir", body_reply(program));
  config_.endpoints = {server_.url("/latest.json")};
  std::atomic<int> ended{0};
  options_.restart_args = {"--instance", "2", "--name=DJ X", "--update-endpoint", "http://127.0.0.1/x?a=b"};
  options_.end_app = [&ended] { ++ended; };

  const auto rid = check_rid();
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", rid}}).outcome.ok);
  const auto install = call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(install.outcome.ok) << install.outcome.error;
  EXPECT_EQ(ended.load(), 1) << "this version is ended once the new one is started";
  for (int i = 0; i < 2000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(marker);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> expected = {target_.string()};
  expected.insert(expected.end(), options_.restart_args.begin(), options_.restart_args.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(UpdateService, WhenTheNewVersionCannotStartThisOneGoesOn) {
  // Installed, but not a program this system can run: the install stands, this version stays.
  const std::string not_a_program(4096, '\x01');
  server_.route("/latest.json", body_reply(manifest("1.2.0", release("1.2.0", platform_key(), not_a_program))));
  server_.route("/download/corvana-dadir", body_reply(not_a_program));
  config_.endpoints = {server_.url("/latest.json")};
  std::atomic<int> ended{0};
  options_.end_app = [&ended] { ++ended; };
  const auto rid = check_rid();
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", rid}}).outcome.ok);
  const auto install = call("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(install.outcome.ok) << install.outcome.error;
  EXPECT_EQ(target_content(), not_a_program);
  EXPECT_EQ(ended.load(), 0);
}

// The release script and the service agree on what a signed package says: a manifest the script
// makes is installed, and the same signature under a manifest claiming another version is not.
TEST_F(UpdateService, TheReleaseScriptsPackagesAreAcceptedForWhatTheySay) {
  if (std::system("command -v minisign > /dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  const std::string d = dir_.string();
  ASSERT_EQ(std::system(("cd '" + d + "' && minisign -G -W -p key.pub -s key.sec > /dev/null 2>&1").c_str()), 0);
  { std::ofstream(dir_ / "package.bin", std::ios::binary) << kPackage; }
  const std::string command = "'" CORVANA_UPDATE_SIGN_SCRIPT "' '" + d + "/key.sec' '" + d + "/package.bin' 1.2.0 '" +
                              server_.url("/download/corvana-dadir") + "' 'Notes' " + platform_key() + " 2>/dev/null";
  std::string printed;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) printed.append(buffer, n);
  }
  auto manifest = json::parse(printed).as_object();
  std::ifstream key_file(dir_ / "key.pub");
  std::stringstream key_text;
  key_text << key_file.rdbuf();
  config_.pubkey = base64(key_text.str());
  config_.endpoints = {server_.url("/latest.json")};
  server_.route("/download/corvana-dadir", body_reply(kPackage));

  server_.route("/latest.json", body_reply(json::serialize(manifest)));
  const auto rid = check_rid();
  const auto download = call("plugin:updater|download", {{"rid", rid}});
  ASSERT_TRUE(download.outcome.ok) << download.outcome.error;
  ASSERT_TRUE(call("plugin:updater|install", {{"rid", rid}}).outcome.ok);
  EXPECT_EQ(target_content(), kPackage);

  manifest["version"] = "1.3.0";
  server_.route("/latest.json", body_reply(json::serialize(manifest)));
  expect_failure(call("plugin:updater|download", {{"rid", check_rid()}}),
                 "the signed package is version 1.2.0, not the offered 1.3.0");
}
