// The two routes of the site channel.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/news: the check (fetchNews), without the announcements the person has closed. Reads no
// body. Takes PrefsLock for the load only, after the check has let go of its own lock.
Outcome getNews(http::Request& req);
// /api/adseen {id}: records that the person closed the announcement. An id that is empty or
// longer than 79 bytes is not recorded, but prefs.json is written all the same. Error: the
// failed write's own text. Takes PrefsLock from the load to the save.
Outcome markAdSeen(http::Request& req);

}  // namespace kavelin
