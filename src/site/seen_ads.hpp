// The announcements the person has closed: recorded in the preferences and left out of the news
// the page gets.
#pragma once

#include <string>

#include "base/result.hpp"
#include "site/news.hpp"

namespace kavelin {

// The check (fetchNews) without the announcements the person has closed. Takes PrefsLock for
// the load only, after the check has let go of its own lock.
News unseenNews();
// Records that the person closed the announcement. An id that is empty or longer than 79 bytes
// is not recorded, but prefs.json is written all the same. Error: the failed write's own text.
// Takes PrefsLock from the load to the save.
Status recordAdSeen(const std::string& id);

}  // namespace kavelin
