// The print window: a job is filed and a window opens on its print page, which "/kit" serves.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "docs/print_jobs.hpp"

namespace kavelin {

// The one message of a print page whose job is gone (or never was).
inline constexpr std::string_view kJobGone = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";

// At most one print window opens in this time: a page that asks faster is refused, so that a
// flood of requests cannot open a flood of windows.
inline constexpr std::chrono::milliseconds kWindowSpacing{1000};

// Files the job and returns at once; a window on the job's print page, with auto=1 so that it
// prints and closes by itself, opens afterwards on a task of its own (1000 by 800, else the
// default browser), and whether it opens is never reported. Error kPrintFailed, and no job filed,
// when a window was opened less than kWindowSpacing ago or no task can be started for it.
Status printInWindow(JobContent content);

// The print page of the job with that id, assembled from its template with the job's data and
// parts, as often as it is asked for while the job is filed. Error kJobGone otherwise.
Result<std::string> printPage(const std::string& id);

}  // namespace kavelin
