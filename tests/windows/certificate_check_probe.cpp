// Prints the certificate check's answer for one https address, as the page would get it:
//   certificate_check_probe https://host:port
#include "net/server_certificate.hpp"

#include <boost/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <mutex>

int main(int argc, char** argv) {
  using namespace corvana_arena_client_lib;
  if (argc != 2) return 2;
  const ServerAddress address = tls_server_address(argv[1]);
  if (address.host.empty()) return 2;
  std::mutex mutex;
  std::condition_variable ready;
  std::string answer;
  CertificateCheckOptions options;
  options.timeout = std::chrono::seconds(15);
  check_server_certificate(address, options, [&](CertificateCheck check) {
    std::lock_guard lock(mutex);
    answer = boost::json::serialize(certificate_check_json(check));
    ready.notify_one();
  });
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return !answer.empty(); });
  std::printf("%s\n", answer.c_str());
  return 0;
}
