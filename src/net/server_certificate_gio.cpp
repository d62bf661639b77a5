// The certificate check over GIO's TLS: the same library, and the same system trust, as the web
// view's own connections, so a certificate refused there is refused here for the same reason.

#include "net/server_certificate.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace corvana_arena_client_lib {

namespace {

// Walks the table rather than the flags, so names come out in table order: BAD_IDENTITY together
// with EXPIRED gives "wrong-host", "expired". Flags without an entry, or no flags at all, give
// "unverified", so the list is never empty.
std::vector<std::string> problem_names(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kNames[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown-issuer"},  {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong-host"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},            {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not-yet-valid"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},            {G_TLS_CERTIFICATE_INSECURE, "insecure"},
  };
  std::vector<std::string> names;
  for (const auto& [flag, name] : kNames)
    if ((flags & flag) != 0) names.emplace_back(name);
  if (names.empty()) names.emplace_back("unverified");
  return names;
}

// One check under way: owns its GIO objects until the connection attempt ends.
struct Attempt {
  std::function<void(CertificateCheck)> done;
  std::string host;
  GTlsDatabase* database = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  // Id of the overall timer while it is pending, otherwise 0. The timer callback clears it,
  // because the destructor must not remove a source that has already ended.
  guint timer = 0;
  GTlsCertificateFlags refused = static_cast<GTlsCertificateFlags>(0);
  bool timed_out = false;

  ~Attempt() {
    if (timer != 0) g_source_remove(timer);
    g_object_unref(cancellable);
    if (database != nullptr) g_object_unref(database);
  }
};

// The certificate failed validation: note why and refuse it.
gboolean on_accept_certificate(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
  // Kept for on_connected, since the GError that follows does not list the separate faults.
  // Returning FALSE makes the handshake fail.
  static_cast<Attempt*>(data)->refused = errors;
  return FALSE;
}

// At the TLS_HANDSHAKING event the TLS connection exists but has not yet judged the certificate,
// so the database and the handler set here still take effect. Without a database of its own the
// attempt leaves GIO's default in place.
void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                     gpointer data) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  auto* attempt = static_cast<Attempt*>(data);
  if (attempt->database != nullptr) g_tls_connection_set_database(G_TLS_CONNECTION(connection), attempt->database);
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept_certificate), attempt);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that check_server_certificate released, so the attempt is freed
  // whichever way the connection ended.
  std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
  g_object_unref(source);
  CertificateCheck check;
  check.host = attempt->host;
  // Success is tested first: faults noted on the way do not matter once a connection has been
  // made.
  if (connection != nullptr) {
    check.status = CertificateCheck::Status::trusted;
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  } else if (attempt->refused != 0 || g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
    check.status = CertificateCheck::Status::untrusted;
    check.problems = problem_names(attempt->refused);
  } else {
    check.status = CertificateCheck::Status::failed;
    // When the timer cancelled the attempt, the GError would only speak of a cancelled operation,
    // so a text of its own replaces it.
    check.detail = attempt->timed_out ? "no answer in time" : (error != nullptr ? error->message : "unknown error");
  }
  if (error != nullptr) g_error_free(error);
  // The callback is moved out because the reset destroys the attempt. Timer and GIO objects are
  // thus gone before the caller's code runs.
  auto done = std::move(attempt->done);
  attempt.reset();
  done(std::move(check));
}

}  // namespace

void check_server_certificate(const ServerAddress& address, const CertificateCheckOptions& options,
                              std::function<void(CertificateCheck)> done) {
  auto attempt = std::make_unique<Attempt>();
  attempt->done = std::move(done);
  // A colon in the host means an IPv6 address, which needs brackets to keep the port apart: "::1"
  // with port 443 becomes "[::1]:443".
  attempt->host = address.host.find(':') != std::string::npos
                      ? "[" + address.host + "]:" + std::to_string(address.port)
                      : address.host + ":" + std::to_string(address.port);
  if (!options.ca_file.empty()) {
    GError* error = nullptr;
    attempt->database = g_tls_file_database_new(options.ca_file.c_str(), &error);
    if (attempt->database == nullptr) {
      CertificateCheck check{CertificateCheck::Status::failed, attempt->host, {}, error->message};
      g_error_free(error);
      // No connection has been started here, so `done` runs before this function returns.
      auto finish = std::move(attempt->done);
      finish(std::move(check));
      return;
    }
  }
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, static_cast<guint>(options.timeout.count()));
  // From here on_connected owns the attempt; the event handler and the timer only borrow the
  // pointer.
  Attempt* raw = attempt.release();
  g_signal_connect(client, "event", G_CALLBACK(on_client_event), raw);
  // The socket timeout covers each step; this bounds the whole attempt (name lookup included).
  raw->timer = g_timeout_add_seconds(
      static_cast<guint>(options.timeout.count()) + 2,
      [](gpointer data) -> gboolean {
        auto* attempt = static_cast<Attempt*>(data);
        attempt->timer = 0;
        attempt->timed_out = true;
        // Nothing is freed here: cancelling ends the connect operation, and on_connected then
        // reports and cleans up.
        g_cancellable_cancel(attempt->cancellable);
        return G_SOURCE_REMOVE;
      },
      raw);
  // The host goes in without brackets. It is also the identity that the certificate is matched
  // against.
  GSocketConnectable* connectable = g_network_address_new(address.host.c_str(), static_cast<guint16>(address.port));
  g_socket_client_connect_async(client, connectable, raw->cancellable, on_connected, raw);
  g_object_unref(connectable);
}

}  // namespace corvana_arena_client_lib
