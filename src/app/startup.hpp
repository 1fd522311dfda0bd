#pragma once

namespace kavelin {

// The start sequence: bind, hand over or take a free port, open the window, serve until the
// process ends. Returns only when the process is to end (status 0).
void run();

}  // namespace kavelin
