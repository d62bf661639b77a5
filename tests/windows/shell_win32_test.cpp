// The Windows shell's own logic without a web view: the app:// answers (over a small embedded UI
// of known files) and the command and event bridge over web messages.

#include "shell/win32/app_resources.hpp"
#include "shell/win32/web_message_bridge.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvana_arena_client_lib {
namespace {

namespace json = boost::json;

// Checks the shell in two halves. The table-driven half passes a URI and a method to
// answer_app_request and compares the status, content type and start of the body. The bridge half
// feeds JSON text to WebMessageBridge, whose jobs pile up in a Page until the test drains them;
// the replies and events then land in Page::received in the order the page would see them.
// Commands are small lambdas in a CommandTable, and events enter through a WebMessageEventSink
// that must be attached to the bridge first.
struct RequestCase {
  // Becomes the suffix of the test's name, so it must be unique in the list and hold just letters,
  // digits and underscores.
  const char* name;
  const char* uri;
  const char* method;
  int status;
  const char* content_type;  // nullptr: none
  const char* body_start;    // nullptr: empty body
};

class AppRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(AppRequests, AnswersOnlyFilesOfTheEmbeddedUi) {
  const RequestCase& c = GetParam();
  const AppResponse response = answer_app_request(embedded_assets(), c.uri, c.method);
  EXPECT_EQ(response.status, c.status);
  if (c.content_type) {
    EXPECT_EQ(response.content_type, c.content_type);
    // The line is sought with its closing CRLF, so a longer value that merely starts with the
    // expected type fails.
    EXPECT_NE(response.headers().find(std::string("Content-Type: ") + c.content_type + "\r\n"), std::string::npos);
  } else {
    EXPECT_EQ(response.content_type, "");
    EXPECT_EQ(response.headers().find("Content-Type"), std::string::npos);
  }
  if (c.body_start) {
    // rfind with position 0 can match at the very start alone, which makes this a prefix test that
    // needs no full copy of the file.
    EXPECT_EQ(response.body.rfind(c.body_start, 0), 0u) << response.body;
  } else {
    EXPECT_EQ(response.body, "");
  }
}

// The 200 cases show that an empty path and "/" both give the entry page, that query and fragment
// are ignored, and that escapes are decoded: %61 is "a", so %61pp.js finds app.js. HEAD keeps the
// type but has no body. Parent and dot segments are refused even where the resolved path would
// name a real file, as in assets/../index.html, and so are their escaped forms. A wrong host, port
// or scheme is also a 404; 405 is left for a known file asked for with POST.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppRequests,
    testing::Values(
        RequestCase{"entry", "app://localhost/index.html", "GET", 200, "text/html; charset=utf-8", "<!doctype html>"},
        RequestCase{"root", "app://localhost/", "GET", 200, "text/html; charset=utf-8", "<!doctype html>"},
        RequestCase{"bare_origin", "app://localhost", "GET", 200, "text/html; charset=utf-8", "<!doctype html>"},
        RequestCase{"entry_with_query", "app://localhost/index.html?instance=2&debugUi=1", "GET", 200,
                    "text/html; charset=utf-8", "<!doctype html>"},
        RequestCase{"script", "app://localhost/assets/app.js#top", "GET", 200, "text/javascript; charset=utf-8",
                    "document.body"},
        RequestCase{"style", "app://localhost/assets/style.css", "GET", 200, "text/css; charset=utf-8", "body {"},
        RequestCase{"encoded_letters", "app://localhost/assets/%61pp.js", "GET", 200,
                    "text/javascript; charset=utf-8", "document.body"},
        RequestCase{"head_has_no_body", "app://localhost/index.html", "HEAD", 200, "text/html; charset=utf-8",
                    nullptr},
        RequestCase{"missing_file", "app://localhost/missing.css", "GET", 404, nullptr, nullptr},
        RequestCase{"folder", "app://localhost/assets/", "GET", 404, nullptr, nullptr},
        RequestCase{"parent", "app://localhost/../index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"parent_inside", "app://localhost/assets/../index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"encoded_parent", "app://localhost/assets/%2e%2e/index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"encoded_slash_parent", "app://localhost/assets%2f..%2findex.html", "GET", 404, nullptr,
                    nullptr},
        RequestCase{"dot_segment", "app://localhost/./index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"backslash", "app://localhost/assets\\..\\index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"encoded_backslash", "app://localhost/assets%5c..%5cindex.html", "GET", 404, nullptr, nullptr},
        RequestCase{"drive_path", "app://localhost/C:/Windows/win.ini", "GET", 404, nullptr, nullptr},
        RequestCase{"encoded_nul", "app://localhost/index.html%00.js", "GET", 404, nullptr, nullptr},
        RequestCase{"broken_escape", "app://localhost/index%2", "GET", 404, nullptr, nullptr},
        RequestCase{"other_host", "app://localhost.example/index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"other_port", "app://localhost:8080/index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"other_scheme", "https://localhost/index.html", "GET", 404, nullptr, nullptr},
        RequestCase{"post", "app://localhost/index.html", "POST", 405, nullptr, nullptr}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The window's thread as a queue the test drains by hand, and the page as the messages it got.
struct Page {
  // Guarded by mutex, since a worker thread may add jobs. The received list has no lock, so post's
  // function must run on the test's own thread.
  std::vector<std::function<void()>> queued;
  std::vector<json::value> received;
  std::mutex mutex;

  WebMessageBridge::RunOnUi run_on_ui() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      queued.push_back(std::move(job));
    };
  }
  WebMessageBridge::PostToPage post() {
    // Messages are kept parsed, so comparisons do not depend on spacing or on the order of an
    // object's keys.
    return [this](const std::string& text) { received.push_back(json::parse(text)); };
  }
  void drain() {
    // The jobs are swapped out under the lock and run after it is released. A job that queues
    // another would otherwise lock the same mutex twice; its new job waits for the next drain.
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex);
      jobs.swap(queued);
    }
    for (auto& job : jobs) job();
  }
};

constexpr const char* kPage = "app://localhost/index.html?instance=2";

// Each test gets a fresh fixture. The bridge is built from commands, origins and page, so these
// must stay declared above it. The constructor's body runs once all members exist, which is why
// its lambdas may capture this and use sink, held and runs.
class Bridge : public testing::Test {
 protected:
  Bridge() {
    commands.add_sync("echo", [](const json::object& args) { return CommandOutcome::success(args); });
    commands.add_sync("watch", [this](const json::object&) {
      sink.emit("source-watcher://event", json::object{{"kind", "STARTED"}});
      sink.emit("source-watcher://event", json::object{{"kind", "RESULT"}});
      return CommandOutcome::success(json::object{{"running", true}});
    });
    commands.add_sync("fail", [](const json::object&) { return CommandOutcome::failure("the folder is gone"); });
    // Keeps the reply instead of calling it, so a test can finish the command later and from
    // another thread.
    commands.add("later", [this](const json::object&, Reply reply) { held = std::move(reply); });
    commands.add_sync("count", [this](const json::object&) {
      ++runs;
      return CommandOutcome::success(runs);
    });
    sink.attach(&bridge);
  }

  PageOrigins origins{std::optional<std::string>("http://localhost:1420/")};
  CommandTable commands;
  Page page;
  WebMessageBridge bridge{commands, origins, page.run_on_ui(), page.post()};
  WebMessageEventSink sink;
  std::optional<Reply> held;
  int runs = 0;
};

TEST_F(Bridge, AnswersACallWithItsIdThroughTheWindowsQueue) {
  bridge.on_message(kPage, R"({"id":7,"command":"echo","args":{"request":{"a":[1,"ü"]}}})");
  // Nothing reaches the page before the window's thread runs the queue.
  EXPECT_TRUE(page.received.empty());
  page.drain();
  ASSERT_EQ(page.received.size(), 1u);
  EXPECT_EQ(page.received[0], json::parse(R"({"kind":"reply","id":7,"ok":true,"value":{"request":{"a":[1,"ü"]}}})"));
}

TEST_F(Bridge, SendsTheEventsEmittedWhileACommandRanBeforeItsReply) {
  // Emitted outside any command, this event still goes through the same queue and so comes first.
  // The second call leaves out args, and echo's empty value shows that the command then receives
  // an empty object.
  sink.emit("room://event", json::object{{"n", 1}});
  bridge.on_message(kPage, R"({"id":1,"command":"watch","args":{}})");
  bridge.on_message(kPage, R"({"id":2,"command":"echo"})");
  page.drain();
  const std::vector<json::value> expected = {
      json::parse(R"({"kind":"event","event":"room://event","payload":{"n":1}})"),
      json::parse(R"({"kind":"event","event":"source-watcher://event","payload":{"kind":"STARTED"}})"),
      json::parse(R"({"kind":"event","event":"source-watcher://event","payload":{"kind":"RESULT"}})"),
      json::parse(R"({"kind":"reply","id":1,"ok":true,"value":{"running":true}})"),
      json::parse(R"({"kind":"reply","id":2,"ok":true,"value":{}})"),
  };
  EXPECT_EQ(page.received, expected);
}

TEST_F(Bridge, AnswersFailuresWithTheCommandsExactText) {
  bridge.on_message(kPage, R"({"id":3,"command":"fail","args":{}})");
  bridge.on_message(kPage, R"({"id":4,"command":"no_such_command","args":{}})");
  // A missing command and one that is not a string get the same text. Both calls carry a numeric
  // id, so the page can be told.
  bridge.on_message(kPage, R"({"id":5,"args":{}})");
  bridge.on_message(kPage, R"({"id":6,"command":42})");
  page.drain();
  const std::vector<json::value> expected = {
      json::parse(R"({"kind":"reply","id":3,"ok":false,"error":"the folder is gone"})"),
      json::parse(R"({"kind":"reply","id":4,"ok":false,"error":"unknown command no_such_command"})"),
      json::parse(R"({"kind":"reply","id":5,"ok":false,"error":"A command call needs {command, args}."})"),
      json::parse(R"({"kind":"reply","id":6,"ok":false,"error":"A command call needs {command, args}."})"),
  };
  EXPECT_EQ(page.received, expected);
}

TEST_F(Bridge, RefusesPagesOtherThanTheAppsOwnWithoutRunningTheCommand) {
  // Six foreign sources, among them a host that merely begins with localhost, a neighbouring port
  // and an empty source. Each gets an error under id 9, and the counter must not move, so the one
  // accepted call returns 1.
  for (const char* source : {"https://example.com/", "app://localhost.example/index.html", "about:blank", "",
                             "http://localhost:1421/", "file:///C:/index.html"}) {
    bridge.on_message(source, R"({"id":9,"command":"count","args":{}})");
  }
  // The --dev-url origin is the app's own.
  bridge.on_message("http://localhost:1420/index.html", R"({"id":10,"command":"count","args":{}})");
  page.drain();
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(page.received.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(page.received[i],
              json::parse(R"({"kind":"reply","id":9,"ok":false,"error":"Commands are answered only for the app's own page."})"));
  }
  EXPECT_EQ(page.received[6], json::parse(R"({"kind":"reply","id":10,"ok":true,"value":1})"));
}

TEST_F(Bridge, DropsMessagesNoCallWaitsFor) {
  // None of these has a numeric id: they are not JSON, not an object, or have the id missing, a
  // string or null. A reply could not be matched to a call, so count must not run even where it is
  // named.
  for (const char* text : {"not json", "[1,2]", R"("text")", R"({"command":"count"})", R"({"id":"7","command":"count"})",
                           R"({"id":null,"command":"count"})"}) {
    bridge.on_message(kPage, text);
  }
  page.drain();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(page.received.empty());
}

TEST_F(Bridge, AnswersACommandFinishedOnAnotherThreadAfterTheEventsBeforeIt) {
  bridge.on_message(kPage, R"({"id":11,"command":"later","args":{}})");
  page.drain();
  // Must stop the test here when it fails, because the worker dereferences held.
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(page.received.empty());
  std::thread worker([&] {
    sink.emit("source-watcher://event", json::object{{"kind", "STOPPED"}});
    (*held)(CommandOutcome::success("done"));
  });
  // Joining before the drain means both jobs are already queued, so the order checked is that of
  // the worker's two calls.
  worker.join();
  page.drain();
  const std::vector<json::value> expected = {
      json::parse(R"({"kind":"event","event":"source-watcher://event","payload":{"kind":"STOPPED"}})"),
      json::parse(R"({"kind":"reply","id":11,"ok":true,"value":"done"})"),
  };
  EXPECT_EQ(page.received, expected);
}

TEST(WebMessageEventSink, DropsEventsWhileNoBridgeIsAttached) {
  WebMessageEventSink sink;
  sink.emit("source-watcher://event", json::object{{"kind", "STARTED"}});  // no bridge: nothing to do, no crash

  PageOrigins origins{std::nullopt};
  CommandTable commands;
  Page page;
  WebMessageBridge bridge{commands, origins, page.run_on_ui(), page.post()};
  sink.attach(&bridge);
  sink.emit("a://one", 1);
  sink.attach(nullptr);
  sink.emit("a://two", 2);
  page.drain();
  ASSERT_EQ(page.received.size(), 1u);
  EXPECT_EQ(page.received[0], json::parse(R"({"kind":"event","event":"a://one","payload":1})"));
}

}  // namespace
}  // namespace corvana_arena_client_lib
