// The print window: /api/print files a job and opens a window on the print page, which "/kit"
// serves for that job.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "http/reply.hpp"

namespace kavelin {

// The one message of a print page whose job is gone (or never was).
inline constexpr std::string_view kJobGone = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";

// /api/print {data, parts}: files the job and replies at once; a window on the job's print page,
// with auto=1 so that it prints and closes by itself, opens afterwards on a task of its own (1000
// by 800, else the default browser), and whether it opens is never reported. Error: the invalid
// data message, and then no job is filed.
Outcome openPrintWindow(http::Request& req);

// Assembles the print page from its template with a job's data and parts (the page filler of
// the server, which holds the template and the constants that go into it).
using KitPage = std::function<std::string(const std::optional<std::string>& data,
                                          const std::optional<std::vector<std::string>>& parts)>;

// "/kit?job=ID", any method, no token: the print page of the job as a page reply, as often as it
// is asked for while the job is filed; else 404 with kJobGone.
http::Reply serveKit(http::Request& req, const KitPage& kitPage);

}  // namespace kavelin
