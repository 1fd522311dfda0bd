#include "docs/print_jobs.hpp"

#include <atomic>

#include "base/locks.hpp"
#include "shell/token.hpp"

namespace kavelin {
namespace {

#ifdef KAVELIN_TEST_HOOKS
std::atomic<JobClock::rep> clockShift{0};
#endif

JobClock::time_point processNow() {
#ifdef KAVELIN_TEST_HOOKS
  return JobClock::now() + JobClock::duration(clockShift.load());
#else
  return JobClock::now();
#endif
}

JobTable& processTable() {
  static JobTable table(processNow);
  return table;
}

}  // namespace

std::string JobTable::addJob(std::optional<std::string> data,
                             std::optional<std::vector<std::string>> parts) {
  Hold hold(JobLock);
  JobClock::time_point now = now_();
  std::erase_if(jobs_, [&](const auto& entry) { return now - entry.second.Made > kLife; });
  std::string id = newID();
  jobs_[id] = PrintJob{std::move(data), std::move(parts), now};
  return id;
}

std::optional<PrintJob> JobTable::getJob(const std::string& id) {
  Hold hold(JobLock);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return std::nullopt;
  return found->second;
}

std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts) {
  return processTable().addJob(std::move(data), std::move(parts));
}

std::optional<PrintJob> getJob(const std::string& id) {
  return processTable().getJob(id);
}

#ifdef KAVELIN_TEST_HOOKS
void moveJobClock(std::chrono::milliseconds by) {
  clockShift += std::chrono::duration_cast<JobClock::duration>(by).count();
}
#endif

}  // namespace kavelin
