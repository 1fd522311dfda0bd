/*
 * Handlers that take a request to the file store and turn the result into a reply. The first step
 * that fails ends a handler, and its message becomes the reply. Those that read a body run inside
 * withinMemory, which is given the message for running out of memory. saveData and saveDraft share
 * bodyValue, which keeps the raw text; the others that take input pick named fields out with
 * decodeBody.
 */
#include "server/api_store.hpp"

#include <optional>
#include <string>

#include "http/body.hpp"
#include "http/segments.hpp"
#include "server/frame.hpp"
#include "store/csv_export.hpp"
#include "store/messages.hpp"
#include "store/work_data.hpp"
#include "text/json.hpp"

namespace kavelin {
namespace {

// The first JSON value of the body, byte for byte: the stored files keep the page's own text,
// which no record of fields could give back.
std::optional<std::string> bodyValue(http::Request& req) {
  std::string body;
  if (!req.readAll(body)) return std::nullopt;
  auto value = firstJsonValue(body);
  if (!value) return std::nullopt;
  // The value found is a view into body, which is gone after the return, so it is copied out. A
  // body of {"a":1} xyz gives {"a":1}.
  return std::string(*value);
}

}  // namespace

Outcome saveData(http::Request& req) {
  return withinMemory(messages::kNotSaved, [&] {
    auto value = bodyValue(req);
    if (!value) return Outcome::fail(kBadBody);
    if (auto stored = storeData(*value); !stored) return Outcome::fail(stored.error());
    return Outcome::done();
  });
}

Outcome saveDraft(http::Request& req) {
  // The draft's failures are the system's own texts; running out of memory has none.
  return withinMemory(messages::kNotSaved, [&] {
    auto value = bodyValue(req);
    if (!value) return Outcome::fail(kBadBody);
    if (auto stored = storeDraft(*value); !stored) return Outcome::fail(stored.error());
    return Outcome::done();
  });
}

Outcome listBackups(http::Request&) {
  Json list = Json::array();
  for (const Backup& backup : listBackupDays()) {
    Json entry = Json::object();
    entry["day"] = backup.day;
    entry["size"] = backup.size;
    list.push_back(std::move(entry));
  }
  return Outcome::value(list);
}

Outcome readBackup(http::Request& req) {
  return withinMemory(messages::kNotFound, [&] {
    std::string day;
    if (!decodeBody(req, {{"day", &day}})) return Outcome::fail(messages::kNotFound);
    auto value = backupOf(day);
    if (!value) return Outcome::fail(value.error());
    // The backup is JSON text already, so it is moved into the reply as it stands instead of being
    // built from a Json value.
    return Outcome::written(std::move(*value));
  });
}

Outcome exportWorkFile(http::Request& req) {
  return withinMemory(messages::kNotSaved, [&] {
    std::string name;
    RawJson data;
    if (auto read = decodeBody(req, {{"name", &name}, {"data", &data}}); !read) {
      return Outcome::fail(read.error());
    }
    return pathOutcome(writeWorkFile(name, data.text));
  });
}

Outcome saveCSV(http::Request& req) {
  return withinMemory(messages::kNotSaved, [&] {
    std::string name;
    std::string text;
    Json sub;
    if (auto read = decodeBody(req, {{"name", &name}, {"text", &text}, {"sub", &sub}}); !read) {
      return Outcome::fail(read.error());
    }
    // The folder list is checked before writeCsv is called, so a bad one ends the request with no
    // file written.
    auto segments = segmentsOf(sub);
    if (!segments) return Outcome::fail(segments.error());
    return pathOutcome(writeCsv(name, text, *segments));
  });
}

}  // namespace kavelin
