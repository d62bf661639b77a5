#include "update/update_service.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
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
  }
  void TearDown() override {
    table_.reset();  // waits for running work
    fs::remove_all(dir_);
  }

  // Registers the commands against the current configuration.
  CommandTable& table() {
    if (!table_) {
      table_ = std::make_unique<CommandTable>();
      UpdateServiceOptions options;
      options.current_version = "1.0.0";
      options.install_target = target_;
      options.download_stall_timeout = 5s;
      register_update_commands(*table_, sink_, config_, options);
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
  serve_update("1.0.0", signer_.signature_manifest(kPackage));
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_TRUE(answer.outcome.value.is_null());
}

TEST_F(UpdateService, AnOlderVersionOrNoContentIsNoUpdate) {
  serve_update("0.9.5", signer_.signature_manifest(kPackage));
  EXPECT_TRUE(call("plugin:updater|check", {}).outcome.value.is_null());
  server_.route("/latest.json", status_reply(204));
  const auto answer = call("plugin:updater|check", {});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_TRUE(answer.outcome.value.is_null());
}

TEST_F(UpdateService, ANewerVersionGivesAHandle) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
  auto hold = std::make_shared<ReplyHold>();
  server_.route("/latest.json", held(body_reply(manifest("1.2.0", signer_.signature_manifest(kPackage))), hold));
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
  EXPECT_EQ(value.at("rawJson"), json::parse(manifest("1.2.0", signer_.signature_manifest(kPackage))));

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
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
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
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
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
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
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
  serve_update("1.2.0", signer_.signature_manifest(kPackage, false));
  server_.route("/download/corvana-dadir", unsized_reply(kPackage));
  const auto rid = check_rid();
  const auto download = call("plugin:updater|download", {{"rid", rid}});
  ASSERT_TRUE(download.outcome.ok) << download.outcome.error;
  const auto events = sink_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.front().payload.at("data").at("contentLength").is_null());
}

TEST_F(UpdateService, ABadSignatureFailsTheDownload) {
  serve_update("1.2.0", signer_.signature_manifest("some other program"));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}),
                 "Update download failed: the update's signature does not match its contents");
  expect_failure(call("plugin:updater|install", {{"rid", rid}}), "has not been downloaded and verified");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, ASignatureByAnotherKeyFailsTheDownload) {
  TestSigner stranger;
  serve_update("1.2.0", stranger.signature_manifest(kPackage));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "the update was signed with another key");
  expect_failure(call("plugin:updater|install", {{"rid", rid}}), "has not been downloaded and verified");
}

TEST_F(UpdateService, AMissingPublicKeyFailsBeforeDownloading) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
  config_.pubkey.clear();
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "no update public key is configured");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(UpdateService, AFailedDownloadEmitsNothing) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
  server_.route("/download/corvana-dadir", status_reply(404));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|download", {{"rid", rid}}), "HTTP status 404");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(UpdateService, InstallNeedsAVerifiedDownload) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
  const auto rid = check_rid();
  expect_failure(call("plugin:updater|install", {{"rid", rid}}),
                 "Update install failed: update " + std::to_string(rid) + " has not been downloaded and verified yet.");
  EXPECT_EQ(target_content(), "old program");
}

TEST_F(UpdateService, ClosedAndUnknownHandlesAreRejected) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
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
  serve_update("1.2.0", signer_.signature_manifest(kPackage));
  json::array pairs;
  pairs.emplace_back(json::array{"X-Channel", "nightly"});
  const auto answer = call("plugin:updater|check", {{"headers", pairs}});
  ASSERT_TRUE(answer.outcome.ok) << answer.outcome.error;
  EXPECT_EQ(server_.requests().at(0).headers.at("x-channel"), "nightly");
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", answer.outcome.value.at("rid")}}).outcome.ok);
  EXPECT_EQ(server_.requests().at(1).headers.at("x-channel"), "nightly") << "the download sends them too";
}

TEST_F(UpdateService, ClosingStopsARunningDownload) {
  serve_update("1.2.0", signer_.signature_manifest(kPackage), 512);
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
