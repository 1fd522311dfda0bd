#include "http/http.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace kavelin::http {

bool sameHeaderName(std::string_view a, std::string_view b) {
  return equalsFold(a, b);
}

std::string_view Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (sameHeaderName(h.name, name)) return h.value;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return sameHeaderName(h.name, name); });
}

std::string Request::queryParam(std::string_view name) const {
  std::vector<std::string> values = queryValues(query, name);
  return values.empty() ? std::string() : std::move(values.front());
}

std::int64_t Request::readBody(char* dst, std::size_t size) {
  if (body == nullptr) return 0;
  // Ask for one byte past the limit so that a longer body is seen as the failure it is.
  std::uint64_t allowed = bodyLimit - bodyRead;
  if (allowed < size) size = static_cast<std::size_t>(allowed) + 1;
  std::int64_t n = body->read(dst, size);
  if (n < 0) return -1;
  bodyRead += static_cast<std::uint64_t>(n);
  if (bodyRead > bodyLimit) return -1;
  return n;
}

bool Request::readAll(std::string& out) {
  out.clear();
  if (body == nullptr) return true;
  if (auto length = body->declaredLength(); length && *length <= bodyLimit) {
    out.reserve(static_cast<std::size_t>(*length));
  }
  char chunk[64 * 1024];
  for (;;) {
    std::int64_t n = readBody(chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

void Reply::set(std::string_view name, std::string_view value) {
  for (auto& h : headers) {
    if (sameHeaderName(h.name, name)) {
      h.value = std::string(value);
      return;
    }
  }
  headers.push_back({std::string(name), std::string(value)});
}

std::string_view Reply::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (sameHeaderName(h.name, name)) return h.value;
  }
  return {};
}

void splitTarget(std::string_view target, std::string& path, std::string& query) {
  std::size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> queryValues(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string()
                                                  : percentDecode(pair.substr(eq + 1)));
  }
  return values;
}

}  // namespace kavelin::http
