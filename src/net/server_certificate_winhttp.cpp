// The certificate check over WinHTTP: Windows' own TLS and certificate store, the trust the web
// view (WebView2) uses too. The connection runs on a thread of its own; `done` is called there.

#include "net/server_certificate.hpp"

#include "core/windows_text.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <thread>
#include <utility>

namespace corvana_arena_client_lib {

namespace {

// Owns one WinHTTP handle, or null after a failed open. Copying is ruled out because two owners
// would close the same handle twice.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// WinHTTP's messages live in winhttp.dll, hence the module lookup beside the system one.
// FormatMessageA allocates the buffer itself, so it is given the address of `text` and the result
// is released with LocalFree. A message "X.\r\n" for code 12002 becomes "X (12002)"; without a
// message the result is "WinHTTP error 12002".
std::string error_text(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      GetModuleHandleA("winhttp.dll"), code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = length > 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "WinHTTP error " + std::to_string(code) : out + " (" + std::to_string(code) + ")";
}

// The errors with which WinHTTP refuses a server's certificate (Windows reports
// ERROR_WINHTTP_SECURE_FAILURE; Wine one of the others).
bool refused_certificate(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// One HEAD request to the server; with `ignore_certificate` its certificate is taken whatever it
// is, only to be read (nothing the server answers is used). Answers 0 or WinHTTP's error, and the
// certificate the server showed when asked for.
DWORD request_once(HINTERNET connection, bool ignore_certificate, PCCERT_CONTEXT* certificate) {
  Handle request(WinHttpOpenRequest(connection, L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
  if (request.h == nullptr) return GetLastError();
  if (ignore_certificate) {
    // The option has to be set before the request is sent, because the certificate is judged
    // during the send.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return GetLastError();
  if (certificate != nullptr) {
    DWORD size = sizeof *certificate;
    if (!WinHttpQueryOption(request.h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, certificate, &size)) return GetLastError();
  }
  return 0;
}

// Windows' own verdict on the certificate for `host`, as its TLS policy gives it: one error per
// call, so the name is asked about again with the authority's fault set aside.
std::vector<std::string> certificate_problems(PCCERT_CONTEXT certificate, const std::wstring& host) {
  std::vector<std::string> problems;
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed as an additional source, so intermediate certificates
  // held there can help to build the chain.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chain_para, 0, nullptr, &chain))
    return {"unverified"};
  // Asks the SSL policy about the finished chain, with the faults in `ignore` set aside. 0 means
  // no fault. If the call itself fails, the answer is CERT_E_CHAINING, which `note` turns into
  // "unknown-issuer".
  const auto verdict = [&](DWORD ignore) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignore;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return static_cast<DWORD>(CERT_E_CHAINING);
    return static_cast<DWORD>(status.dwError);
  };
  // Adds the problem name for one verdict. The constants are signed HRESULT values, so they are
  // cast to match the unsigned error code.
  const auto note = [&](DWORD error) {
    switch (error) {
      case 0:
        return;
      case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      case static_cast<DWORD>(CERT_E_CHAINING):
      case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        problems.emplace_back("unknown-issuer");
        return;
      case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        problems.emplace_back("wrong-host");
        return;
      case static_cast<DWORD>(CERT_E_EXPIRED): {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // CERT_E_EXPIRED stands for both ends of the validity period. A current time before
        // NotBefore means the certificate is not valid yet; otherwise it has run out.
        problems.emplace_back(CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0 ? "not-yet-valid" : "expired");
        return;
      }
      case static_cast<DWORD>(CRYPT_E_REVOKED):
        problems.emplace_back("revoked");
        return;
      default:
        problems.emplace_back("unverified");
    }
  };
  const DWORD first = verdict(0);
  note(first);
  // An authority or date fault can hide a wrong name, so the policy is asked again with both set
  // aside, and only a name mismatch is added. An unknown issuer with the wrong host gives
  // "unknown-issuer", "wrong-host"; an unknown issuer that is also expired gives just the fault
  // reported first.
  if (first == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) || first == static_cast<DWORD>(CERT_E_EXPIRED)) {
    const DWORD then = verdict(SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID);
    if (then == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) note(then);
  }
  CertFreeCertificateChain(chain);
  // WinHTTP refused the certificate, yet the policy may find no fault; the list still must not be
  // empty.
  if (problems.empty()) problems.emplace_back("unverified");
  return problems;
}

// Blocks until the outcome is known, so it belongs on a thread of its own. A normal request
// decides between trusted, refused and failed; only a refusal leads to the second request, which
// fetches the certificate to explain it.
CertificateCheck check_now(const ServerAddress& address, const CertificateCheckOptions& options) {
  CertificateCheck check;
  check.host = address.host.find(':') != std::string::npos ? "[" + address.host + "]:" + std::to_string(address.port)
                                                           : address.host + ":" + std::to_string(address.port);
  // Returns a copy of `check`, whose host is already set, so failures name the server too.
  const auto failed = [&](DWORD code) {
    check.status = CertificateCheck::Status::failed;
    check.detail = error_text(code);
    return check;
  };
  Handle session(WinHttpOpen(L"CorvanaDadir-CertificateCheck", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  // Systems that do not know the automatic proxy access type refuse the first open; the default
  // proxy setting is tried instead.
  if (session.h == nullptr)
    session.h = WinHttpOpen(L"CorvanaDadir-CertificateCheck", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.h == nullptr) return failed(GetLastError());
  // The limit applies separately to resolving, connecting, sending and receiving: 10 seconds
  // become 10000 ms for each, so the whole check can take longer than the timeout.
  const int ms = static_cast<int>(options.timeout.count() * 1000);
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  const std::wstring host = utf8_to_wide(address.host);
  Handle connection(WinHttpConnect(session.h, host.c_str(), static_cast<INTERNET_PORT>(address.port), 0));
  if (connection.h == nullptr) return failed(GetLastError());
  const DWORD first = request_once(connection.h, false, nullptr);
  if (first == 0) {
    check.status = CertificateCheck::Status::trusted;
    return check;
  }
  if (!refused_certificate(first)) return failed(first);
  // Refused: the certificate is fetched again, taken this time, and put to Windows' own policy.
  PCCERT_CONTEXT certificate = nullptr;
  // If the certificate cannot be fetched either, there is nothing to examine, and the first error
  // is reported as a plain failure.
  if (request_once(connection.h, true, &certificate) != 0 || certificate == nullptr) return failed(first);
  check.status = CertificateCheck::Status::untrusted;
  check.problems = certificate_problems(certificate, host);
  CertFreeCertificateContext(certificate);
  return check;
}

}  // namespace

void check_server_certificate(const ServerAddress& address, const CertificateCheckOptions& options,
                              std::function<void(CertificateCheck)> done) {
  // The address and options are copied into the thread, because the caller's references may be
  // gone before it finishes.
  std::thread([address, options, done = std::move(done)] { done(check_now(address, options)); }).detach();
}

}  // namespace corvana_arena_client_lib
