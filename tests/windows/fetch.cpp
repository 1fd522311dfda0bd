// The program's HTTP client alone, for the Windows HTTPS tests: `fetch.exe URL [LIMIT_MS]` makes
// one exchange and prints {"answered", "status", "body"} as JSON; `fetch.exe --trust CERT.pem`
// adds a test authority to the user's trusted roots, as a person's system would hold it.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/http_client.hpp"

namespace {

int trust(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return 2;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return 3;
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--trust") return trust(argv[2]);
  if (argc < 2) return 1;
  kavelin::platform::initHttpClient();
  kavelin::platform::HttpRequest request;
  request.url = argv[1];
  if (argc > 2) request.limit = std::chrono::milliseconds(std::stoi(argv[2]));
  kavelin::platform::HttpReply reply = kavelin::platform::httpExchange(request);
  nlohmann::json out = {
      {"answered", reply.answered}, {"status", reply.status}, {"body", reply.body}};
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
  return 0;
}
