// Only one process serves the preferred address: a second start hands over to the one that
// runs, or replaces another version of it.
#pragma once

#include <string>
#include <string_view>

namespace kavelin {

// What the page at an address says about the program serving it.
struct RunningInstance {
  bool found = false;   // the page's first data-app is exactly AppId
  std::string version;  // its first data-version; empty when it has none
  std::string token;    // the value of its first token line; empty when it has none
};

// Reads the marks of a served page. Not found when the first data-app is missing or differs
// from AppId in any letter or case.
RunningInstance instanceFromPage(std::string_view page);

// Probes "http://" + address + "/" (3 seconds for the whole exchange, at most 8 MiB of body,
// whatever the status). Never fails: no answer, or any failure before a reply arrives, reads
// as not found. A body cut short after the reply began counts with what was read.
RunningInstance running(const std::string& address);

// POSTs the 2-byte body {} to /api/quit at the address with the token in X-Token, within 3
// seconds. Reports nothing: the caller learns the outcome by trying to bind the address.
void askToQuit(const std::string& address, const std::string& token);

}  // namespace kavelin
