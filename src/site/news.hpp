// The version check and the maker's announcements: what the site's two feeds say, read at most
// once every 30 minutes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.hpp"

namespace kavelin {

// One announcement as the page receives it.
struct NewsAd {
  std::string id;
  std::string title;
  std::string text;
  std::string link;  // empty, or an https address
  std::string label;
  std::string until;  // YYYY-MM-DD, the last day it is shown
};

// One announcement as the feed gives it.
struct CentralAd {
  Json id;  // any JSON value
  std::string title;
  std::string body;
  std::string text;
  std::string link;
  std::string linkText;
  std::string label;
  std::string until;

  NewsAd ad() const;
};

// What the page receives from the check.
struct News {
  std::string latest;
  std::string url;
  std::string notes;
  bool newer = false;
  std::vector<NewsAd> ads;
  bool error = false;  // the version file could not be read
};

// True when the dotted version a is newer than b: the first three parts compared as the numbers
// their leading digits spell (0 where a part has none or is missing).
bool newerThan(std::string_view a, std::string_view b);

// The text form of an announcement's id: a text trimmed, a number in its shortest form that
// reads back the same, true or false as words, null as nothing, a list or object as its JSON.
std::string idText(const Json& id);

// The announcements of the announcements file (the JSON text), in the feed's order: those with
// nothing to show and those past their last day (today is YYYY-MM-DD) left out, an empty id made
// from the title and text, a link that is not https removed. Nothing when the file cannot be
// read as a list of announcements or as one announcement.
std::vector<NewsAd> readAds(std::string_view feed, const std::string& today);

// The last check and when it was made, on a clock that never jumps.
struct NewsCache {
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFreshFor = std::chrono::minutes(30);

  std::optional<Clock::time_point> builtAt;
  News news;

  bool fresh(Clock::time_point now) const { return builtAt && now - *builtAt < kFreshFor; }
};

// The check: the cached one while it is fresh, else both feeds read afresh (a failure is kept
// as well). Never fails: failures are carried inside. Holds NewsLock throughout, the network
// requests included, so a second call waits and gets the cached result.
News fetchNews();

// The reply the page reads: members in the record's order, empty ones left out where the page
// expects that.
Json newsRecord(const News& news);

}  // namespace kavelin
