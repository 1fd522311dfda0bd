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

std::size_t jobBytes(const PrintJob& job) {
  std::size_t bytes = job.Data ? job.Data->size() : 0;
  if (job.Parts) {
    for (const auto& part : *job.Parts) bytes += part.size();
  }
  return bytes;
}

void JobTable::dropOldest() {
  auto oldest = jobs_.find(order_.front());
  bytes_ -= jobBytes(oldest->second);
  jobs_.erase(oldest);
  order_.pop_front();
}

std::string JobTable::addJob(std::optional<std::string> data,
                             std::optional<std::vector<std::string>> parts) {
  Hold hold(JobLock);
  JobClock::time_point now = now_();
  // Filed in order on a clock that never goes back, so the old jobs are the first ones.
  while (!order_.empty() && now - jobs_.at(order_.front()).Made > kLife) dropOldest();
  std::string id = newID();
  while (jobs_.count(id) != 0) id = newID();
  PrintJob job{std::move(data), std::move(parts), now};
  bytes_ += jobBytes(job);
  jobs_.emplace(id, std::move(job));
  order_.push_back(id);
  while (order_.size() > 1 && (order_.size() > maxJobs_ || bytes_ > maxBytes_)) dropOldest();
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
