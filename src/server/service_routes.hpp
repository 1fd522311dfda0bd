// The small routes that serve the window itself.
#pragma once

#include <functional>

#include "http/reply.hpp"

namespace kavelin {

// GET /api/ping: nothing to do; the reply says the token is still good.
Outcome ping(http::Request& req);
// /api/state: the page's first call. Replies {data, docs, draft, folder, prefs, version}:
// data.json and draft.json passed through (null when missing or not JSON), the output folder
// (created here when missing), and the preferences. Takes PrefsLock for the load only.
Outcome state(http::Request& req);
// /api/accept: records that the terms were accepted, keeping the closed announcements. Error:
// the failed write's own text; the old prefs.json then stays. Takes PrefsLock.
Outcome accept(http::Request& req);
// /api/quit: replies at once and ends the process with the quit action 300 ms later, so that
// the reply reaches the caller first.
Operation quitRoute(std::function<void()> quit);
// /api/link {url}: opens an https URL in the default browser. Error "קישור לא תקין" for any
// other text; nothing is opened then.
Outcome link(http::Request& req);
// /api/folder: opens the output folder (created when missing) in the file manager.
Outcome folder(http::Request& req);
// /api/opendir {sub}: opens the output folder joined with the safe forms of the texts of sub,
// one level each, and replies {"path"}. Creates no sub-folder and checks none.
Outcome openDir(http::Request& req);
// /api/hold: the page keeps this request open while a run of its own lasts (choosing, scanning,
// copying); the program does not end itself meanwhile (BusyCount stays raised), even when the
// page's thread is too busy for its signs of life. Replies {"ok":true} once the page has closed
// the connection, which the browser does when the page ends the run or the window closes.
Outcome holdOpen(http::Request& req);
// /alive: the open page's sign of life, counted by the Host check.
void alive(http::Request& req);
// /gosite: opens the maker's site in the person's browser.
void goSite(http::Request& req);

}  // namespace kavelin
