/*
 * Two thin handlers: one replies with the unseen news without looking at the request, the other
 * decodes an id, records it and replies with the first failure's text.
 */
#include "server/api_site.hpp"

#include <string>

#include "http/body.hpp"
#include "site/news.hpp"
#include "site/seen_ads.hpp"

namespace kavelin {

Outcome getNews(http::Request&) {
  return Outcome::value(newsRecord(unseenNews()));
}

Outcome markAdSeen(http::Request& req) {
  std::string id;
  if (auto read = decodeBody(req, {{"id", &id}}); !read) return Outcome::fail(read.error());
  if (auto saved = recordAdSeen(id); !saved) return Outcome::fail(saved.error());
  return Outcome::done();
}

}  // namespace kavelin
