// The person's preferences, kept in prefs.json in the configuration folder.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "text/json.hpp"

namespace kavelin {

struct Prefs {
  bool Accepted = false;       // the terms shown at first run were accepted
  std::set<std::string> Seen;  // identifiers of the announcements the person has closed
};

// PrefsLock serialises every load, and every load-change-save, of prefs.json, so that two
// changes at the same moment both survive. It guards nothing in memory.

// Reads prefs.json. Never fails: a missing, unreadable or damaged file reads as the defaults,
// and a member of the wrong type is skipped while the others are still read.
// REQUIRES: PrefsLock held (use currentPrefs or changePrefs).
Prefs loadPrefs();
// Writes prefs.json whole through writeFileSafe; its failure carries that writer's text.
// REQUIRES: PrefsLock held.
Status savePrefs(const Prefs& prefs);

// loadPrefs under PrefsLock.
Prefs currentPrefs();
// Loads, applies the change and saves, all under PrefsLock. The change must be quick: no
// network or other slow work is done under the lock. Returns savePrefs's result.
Status changePrefs(const std::function<void(Prefs&)>& change);

// The record as the JSON writer writes it: accepted, then seen (sorted, left out when empty).
Json prefsRecord(const Prefs& prefs);
// The bytes of prefs.json: a member a line, one space of indent a level, ": " after each name,
// no line feed after the closing brace.
std::string prefsFileText(const Prefs& prefs);
// Decodes the text of prefs.json as loadPrefs does.
Prefs parsePrefs(std::string_view text);

}  // namespace kavelin
