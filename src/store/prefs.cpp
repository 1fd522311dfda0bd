#include "store/prefs.hpp"

#include "base/locks.hpp"
#include "platform/files.hpp"
#include "shell/folders.hpp"
#include "store/safe_names.hpp"
#include "text/json_read.hpp"

namespace kavelin {
namespace {

// Guards prefs.json on disk, nothing in memory.
Mutex PrefsLock;

std::string prefsPath() {
  return platform::joinPath(configDir(), "prefs.json");
}

}  // namespace

Json prefsRecord(const Prefs& prefs) {
  Json record = Json::object();
  record["accepted"] = prefs.Accepted;
  if (!prefs.Seen.empty()) {
    Json seen = Json::object();
    for (const auto& id : prefs.Seen) seen[id] = true;  // the set iterates in sorted order
    record["seen"] = std::move(seen);
  }
  return record;
}

std::string prefsFileText(const Prefs& prefs) {
  // The same escapes as every other JSON the server writes, so that an identifier holding
  // markup characters reads back the same everywhere.
  return escapeForPages(prefsRecord(prefs).dump(1, ' ', false, Json::error_handler_t::replace));
}

Prefs parsePrefs(std::string_view text) {
  Prefs prefs;
  // One member at a time, so that a member of the wrong type spoils only itself.
  bool accepted = false;
  if (decodeJson(text, {{"accepted", &accepted}})) prefs.Accepted = accepted;
  Json seen;
  if (decodeJson(text, {{"seen", &seen}}) && seen.is_object()) {
    for (const auto& [id, value] : seen.items()) {
      if (value.is_boolean() && value.get<bool>()) prefs.Seen.insert(id);
    }
  }
  return prefs;
}

Prefs loadPrefs() {
  auto text = platform::readWholeFile(prefsPath());
  return text ? parsePrefs(*text) : Prefs{};
}

Status savePrefs(const Prefs& prefs) {
  return writeFileSafe(prefsPath(), prefsFileText(prefs));
}

Prefs currentPrefs() {
  Hold hold(PrefsLock);
  return loadPrefs();
}

Status changePrefs(const std::function<void(Prefs&)>& change) {
  Hold hold(PrefsLock);
  Prefs prefs = loadPrefs();
  change(prefs);
  return savePrefs(prefs);
}

}  // namespace kavelin
