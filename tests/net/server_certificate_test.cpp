// The certificate check against TLS servers run here, with certificates this test makes: one
// issued by the test's authority for this computer, one for another name, one from an authority
// nobody trusts; and servers that refuse the connection or speak no TLS.

#include "net/server_certificate.hpp"
#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace corvana_arena_client_lib {
namespace {

using corvana_test::TempDir;
using Status = CertificateCheck::Status;

TEST(TlsServerAddress, ReadsHostAndPortOfHttpsAndWssAddresses) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"https://arena.example.org", "arena.example.org", 443},
      {"HTTPS://arena.example.org:8443/api/lobby?x=1", "arena.example.org", 8443},
      {"wss://127.0.0.1:9443/api/rooms/r1/ws", "127.0.0.1", 9443},
      {"https://user:secret@arena.example.org/", "arena.example.org", 443},
      {"https://[::1]:4443/", "::1", 4443},
      {"https://[::1]", "::1", 443},
      // Not an address to check: other schemes, no host, a port out of range or not a number.
      {"http://arena.example.org", "", 0},
      {"ws://arena.example.org", "", 0},
      {"https://", "", 0},
      {"https://:443/", "", 0},
      {"https://arena.example.org:0", "", 0},
      {"https://arena.example.org:65536", "", 0},
      {"https://arena.example.org:44x", "", 0},
      {"https://[::1/", "", 0},
      {"arena.example.org", "", 0},
  };
  for (const auto& c : cases) {
    const ServerAddress address = tls_server_address(c.url);
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
  }
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// An authority, and the certificates the servers below show.
class Certificates {
 public:
  Certificates() {
    const auto p = [this](const char* name) { return (dir_ / name).string(); };
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-Authority -keyout " + p("ca.key") +
        " -out " + p("ca.pem"));
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Stranger -keyout " + p("stranger.key") +
        " -out " + p("stranger.pem"));
    issue("local", "subjectAltName=DNS:localhost,IP:127.0.0.1");
    issue("other", "subjectAltName=DNS:other.example");
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  void issue(const std::string& name, const std::string& names) {
    const std::string ext = file(name + ".ext");
    std::ofstream(ext) << names << "\n";
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + file(name + ".key") + " -out " +
        file(name + ".csr"));
    run("openssl x509 -req -days 2 -in " + file(name + ".csr") + " -CA " + file("ca.pem") + " -CAkey " +
        file("ca.key") + " -CAcreateserial -extfile " + ext + " -out " + file(name + ".pem"));
  }
  TempDir dir_;
};

// A server on 127.0.0.1 that takes connections on the test's main loop: with a certificate it
// shakes hands as a TLS server; without one it answers in plain text and closes.
class LocalServer {
 public:
  explicit LocalServer(const std::optional<std::pair<std::string, std::string>>& certificate) {
    if (certificate) {
      GError* error = nullptr;
      certificate_ = g_tls_certificate_new_from_files(certificate->first.c_str(), certificate->second.c_str(), &error);
      EXPECT_NE(certificate_, nullptr) << (error ? error->message : "");
      if (error) g_error_free(error);
    }
    service_ = g_socket_service_new();
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "incoming", G_CALLBACK(&LocalServer::incoming), this);
    g_socket_service_start(service_);
  }
  ~LocalServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    for (GIOStream* stream : streams_) g_object_unref(stream);
    if (certificate_) g_object_unref(certificate_);
  }
  int port() const { return port_; }

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<LocalServer*>(data);
    if (self->certificate_ == nullptr) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
      static const char kReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      g_output_stream_write_all(out, kReply, sizeof kReply - 1, nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return TRUE;
    }
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), self->certificate_, nullptr);
    if (tls == nullptr) return TRUE;
    self->streams_.push_back(tls);
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr,
                                     [](GObject* source, GAsyncResult* result, gpointer) {
                                       g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr);
                                     },
                                     nullptr);
    return TRUE;
  }

  GSocketService* service_ = nullptr;
  GTlsCertificate* certificate_ = nullptr;
  std::vector<GIOStream*> streams_;
  int port_ = 0;
};

CertificateCheck check(const std::string& host, int port, const std::string& ca_file) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<CertificateCheck> outcome;
  CertificateCheckOptions options;
  options.ca_file = ca_file;
  options.timeout = std::chrono::seconds(20);
  check_server_certificate({host, port}, options, [&](CertificateCheck c) {
    outcome = std::move(c);
    g_main_loop_quit(loop);
  });
  if (!outcome) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return *outcome;
}

class ServerCertificateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new Certificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  static std::pair<std::string, std::string> pair(const std::string& name) {
    return {certificates_->file(name + ".pem"), certificates_->file(name + ".key")};
  }
  static inline Certificates* certificates_ = nullptr;
};

TEST_F(ServerCertificateCheck, TellsATrustedCertificateFromEachReasonForRefusingOne) {
  struct Case {
    const char* certificate;
    const char* host;
    const char* trusted_authority;  // "" for the system's
    Status status;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"local", "localhost", "ca.pem", Status::trusted, {}},
      {"local", "127.0.0.1", "ca.pem", Status::trusted, {}},
      // The authority is not one the system trusts.
      {"local", "localhost", "", Status::untrusted, {"unknown-issuer"}},
      // Issued for another name.
      {"other", "localhost", "ca.pem", Status::untrusted, {"wrong-host"}},
      // Signed by itself, and for another name too.
      {"stranger", "localhost", "ca.pem", Status::untrusted, {"unknown-issuer", "wrong-host"}},
  };
  for (const auto& c : cases) {
    LocalServer server(pair(c.certificate));
    const std::string authority = *c.trusted_authority ? certificates_->file(c.trusted_authority) : "";
    const CertificateCheck outcome = check(c.host, server.port(), authority);
    const std::string label = std::string(c.certificate) + " as " + c.host;
    EXPECT_EQ(outcome.status, c.status) << label << ": " << outcome.detail;
    EXPECT_EQ(outcome.problems, c.problems) << label;
    EXPECT_EQ(outcome.host, std::string(c.host) + ":" + std::to_string(server.port())) << label;
  }
}

TEST_F(ServerCertificateCheck, AServerThatCannotBeReachedOrSpeaksNoTlsIsAFailedConnectionNotACertificate) {
  {
    LocalServer plain(std::nullopt);
    const CertificateCheck outcome = check("127.0.0.1", plain.port(), certificates_->file("ca.pem"));
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_TRUE(outcome.problems.empty());
  }
  int closed_port = 0;
  {
    LocalServer gone(pair("local"));
    closed_port = gone.port();
  }
  const CertificateCheck outcome = check("127.0.0.1", closed_port, certificates_->file("ca.pem"));
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_FALSE(outcome.detail.empty());
}

TEST(CertificateCheckAnswer, SaysTheStatusWithTheHostAndProblemsOrTheDetail) {
  EXPECT_EQ(boost::json::serialize(certificate_check_json({Status::trusted, "a:1", {}, ""})), R"({"status":"trusted"})");
  EXPECT_EQ(boost::json::serialize(certificate_check_json({Status::untrusted, "a:1", {"expired"}, ""})),
            R"({"status":"untrusted","host":"a:1","problems":["expired"]})");
  EXPECT_EQ(boost::json::serialize(certificate_check_json({Status::failed, "a:1", {}, "refused"})),
            R"({"status":"failed","host":"a:1","detail":"refused"})");
}

}  // namespace
}  // namespace corvana_arena_client_lib
