#include "site/news.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <future>

#include "base/locks.hpp"
#include "platform/platform.hpp"
#include "shell/identity.hpp"
#include "site/feed_client.hpp"
#include "text/json_read.hpp"

namespace kavelin {
namespace {

Mutex NewsLock;
NewsCache cache KAVELIN_GUARDED_BY(NewsLock);

bool isHttps(std::string_view url) {
  return url.substr(0, 8) == "https://";
}

// The leading ASCII digits of a part, without leading zeros, so that two values compare by
// length and then digit by digit, however long they are.
std::string_view leadingNumber(std::string_view part) {
  std::size_t end = 0;
  while (end < part.size() && part[end] >= '0' && part[end] <= '9') ++end;
  std::size_t start = 0;
  while (start < end && part[start] == '0') ++start;
  return part.substr(start, end - start);
}

// The part at a position (0, 1, 2) of a dotted version; empty when there is none.
std::string_view versionPart(std::string_view version, int position) {
  for (int i = 0; i < position; ++i) {
    std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return {};
    version.remove_prefix(dot + 1);
  }
  return version.substr(0, version.find('.'));
}

std::string trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string shortestNumber(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// A member of wrong type anywhere spoils the whole announcement.
bool readCentralAd(std::string_view json, CentralAd& out) {
  return decodeJson(json, {{"id", &out.id},
                           {"title", &out.title},
                           {"body", &out.body},
                           {"text", &out.text},
                           {"link", &out.link},
                           {"linkText", &out.linkText},
                           {"label", &out.label},
                           {"until", &out.until}});
}

// The feed as an object whose member ads lists the announcements. Fails on any type error in
// it, a list member that is not an announcement included.
bool readAdList(std::string_view feed, std::vector<CentralAd>& out) {
  Json list;
  if (!decodeJson(feed, {{"ads", &list}})) return false;
  if (list.is_null()) return true;
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    CentralAd one;
    if (!item.is_null() && !(item.is_object() && readCentralAd(item.dump(), one))) return false;
    out.push_back(std::move(one));
  }
  return true;
}

std::string localDate() {
  std::tm now = platform::localTime(std::time(nullptr));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday);
  return text;
}

void readVersion(News& news) {
  std::string version, url, notes;
  if (!getJSON(versionFileUrl(), {{"version", &version}, {"url", &url}, {"notes", &notes}})) {
    news.error = true;
    return;
  }
  news.latest = version;
  news.notes = notes;
  news.url = url.size() >= 8 && isHttps(url) ? url : siteRoot();
  news.newer = newerThan(version, kIdentity.Version);
}

std::optional<std::string> readAdsFile() {
  RawJson raw;
  if (!getJSON(adsFileUrl(), raw)) return std::nullopt;
  return raw.text;
}

Json adRecord(const NewsAd& ad) {
  Json record = Json::object();
  record["id"] = ad.id;
  if (!ad.title.empty()) record["title"] = ad.title;
  record["text"] = ad.text;
  if (!ad.link.empty()) record["link"] = ad.link;
  if (!ad.label.empty()) record["label"] = ad.label;
  if (!ad.until.empty()) record["until"] = ad.until;
  return record;
}

}  // namespace

bool newerThan(std::string_view a, std::string_view b) {
  for (int position = 0; position < 3; ++position) {
    std::string_view x = leadingNumber(versionPart(a, position));
    std::string_view y = leadingNumber(versionPart(b, position));
    if (x.size() != y.size()) return x.size() > y.size();
    if (x != y) return x > y;
  }
  return false;
}

std::string idText(const Json& id) {
  if (id.is_null()) return {};
  if (id.is_string()) return trimmed(id.get<std::string>());
  if (id.is_boolean()) return id.get<bool>() ? "true" : "false";
  if (id.is_number()) return shortestNumber(id.get<double>());
  return jsonText(id);
}

NewsAd CentralAd::ad() const {
  NewsAd out;
  out.id = idText(id);
  out.title = title;
  out.text = body.empty() ? text : body;
  out.link = link;
  out.label = linkText.empty() ? label : linkText;
  out.until = until;
  return out;
}

std::vector<NewsAd> readAds(std::string_view feed, const std::string& today) {
  std::vector<CentralAd> feedAds;
  if (!readAdList(feed, feedAds) || feedAds.empty()) {
    feedAds.clear();
    CentralAd one;
    if (!readCentralAd(feed, one)) return {};
    feedAds.push_back(std::move(one));
  }
  std::vector<NewsAd> ads;
  for (const CentralAd& central : feedAds) {
    NewsAd ad = central.ad();
    if (ad.title.empty() && ad.text.empty()) continue;
    // Shown through its last day: the dates compare as plain text.
    if (!ad.until.empty() && ad.until < today) continue;
    if (ad.id.empty()) ad.id = ad.title + "|" + ad.text;
    if (!ad.link.empty() && !isHttps(ad.link)) ad.link.clear();
    ads.push_back(std::move(ad));
  }
  return ads;
}

News fetchNews() {
  Hold hold(NewsLock);
  if (cache.fresh(NewsCache::Clock::now())) return cache.news;
  News news;
  // Both feeds at once, so that a site that never answers costs one time limit, not two.
  std::future<std::optional<std::string>> adsFile;
  try {
    adsFile = std::async(std::launch::async, readAdsFile);
  } catch (const std::exception&) {
    // No task to spare: the announcements are read after the version.
  }
  readVersion(news);
  std::optional<std::string> feed = adsFile.valid() ? adsFile.get() : readAdsFile();
  if (feed) news.ads = readAds(*feed, localDate());
  cache.builtAt = NewsCache::Clock::now();
  cache.news = news;
  return news;
}

Json newsRecord(const News& news) {
  Json record = Json::object();
  record["latest"] = news.latest;
  record["url"] = news.url;
  if (!news.notes.empty()) record["notes"] = news.notes;
  record["newer"] = news.newer;
  Json ads = Json::array();
  for (const NewsAd& ad : news.ads) ads.push_back(adRecord(ad));
  record["ads"] = std::move(ads);
  if (news.error) record["error"] = true;
  return record;
}

}  // namespace kavelin
