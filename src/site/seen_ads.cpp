#include "site/seen_ads.hpp"

#include "store/prefs.hpp"

namespace kavelin {
namespace {

constexpr std::size_t kLongestSeenId = 79;

}  // namespace

News unseenNews() {
  News news = fetchNews();
  // The cache keeps every announcement, so one closed a minute ago goes at once.
  Prefs prefs = currentPrefs();
  std::erase_if(news.ads, [&](const NewsAd& ad) { return prefs.Seen.count(ad.id) > 0; });
  return news;
}

Status recordAdSeen(const std::string& id) {
  return changePrefs([&](Prefs& prefs) {
    if (!id.empty() && id.size() <= kLongestSeenId) prefs.Seen.insert(id);
  });
}

}  // namespace kavelin
