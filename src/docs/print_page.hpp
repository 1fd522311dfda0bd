// The print window: a job is filed and a window opens on its print page, which "/kit" serves.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "docs/print_jobs.hpp"

namespace kavelin {

// The one message of a print page whose job is gone (or never was).
inline constexpr std::string_view kJobGone = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";

// Files the job and returns at once; a window on the job's print page, with auto=1 so that it
// prints and closes by itself, opens afterwards on a task of its own (1000 by 800, else the
// default browser), and whether it opens is never reported.
void printInWindow(JobContent content);

// The print page of the job with that id, assembled from its template with the job's data and
// parts, as often as it is asked for while the job is filed. Error kJobGone otherwise.
Result<std::string> printPage(const std::string& id);

}  // namespace kavelin
