// The two routes of the site channel.
#pragma once

#include "http/reply.hpp"

namespace kavelin {

// /api/news: the news record (newsRecord) of unseenNews. Reads no body.
Outcome getNews(http::Request& req);
// /api/adseen {id}: records that the person closed the announcement (recordAdSeen). Errors: the
// bad-body message; the failed write's own text.
Outcome markAdSeen(http::Request& req);

}  // namespace kavelin
