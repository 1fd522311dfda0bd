#include "site/news_routes.hpp"

#include "http/body.hpp"
#include "site/news.hpp"
#include "store/prefs.hpp"

namespace kavelin {
namespace {

constexpr std::size_t kLongestSeenId = 79;

}  // namespace

Outcome getNews(http::Request&) {
  News news = fetchNews();
  // The cache keeps every announcement, so one closed a minute ago goes at once.
  Prefs prefs = currentPrefs();
  std::erase_if(news.ads, [&](const NewsAd& ad) { return prefs.Seen.count(ad.id) > 0; });
  return Outcome::value(newsRecord(news));
}

Outcome markAdSeen(http::Request& req) {
  std::string id;
  if (auto read = decodeBody(req, {{"id", &id}}); !read) return Outcome::fail(read.error());
  auto saved = changePrefs([&](Prefs& prefs) {
    if (!id.empty() && id.size() <= kLongestSeenId) prefs.Seen.insert(id);
  });
  if (!saved) return Outcome::fail(saved.error());
  return Outcome::done();
}

}  // namespace kavelin
