// Print jobs: what a page hands over to be printed, filed under a fresh id until the print page
// (in a window, or in the headless browser that writes a PDF) fetches it. The server never looks
// inside a job; it keeps it and forgets it after two hours.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/locks.hpp"

namespace kavelin {

using JobClock = std::chrono::steady_clock;

// One print job.
struct PrintJob {
  std::optional<std::string> Data;                // the request's data, byte for byte as sent
  std::optional<std::vector<std::string>> Parts;  // may be an empty list
  JobClock::time_point Made;
};

// Jobs by id, in memory only. Ages are measured on a clock that does not jump when the wall
// clock is set; the table is given that clock so that tests can move it.
class JobTable {
 public:
  // A job older than this is removed by the next addJob; one of exactly this age stays.
  static constexpr std::chrono::seconds kLife{7200};
  // The table holds at most this many jobs, and at most this many bytes of their data and parts
  // together; a filing beyond either drops the oldest jobs first. A print window fetches its job
  // within seconds, and the largest job a request can carry is a sixth of the bytes.
  static constexpr std::size_t kMaxJobs = 64;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  // The limits are the table's own but for tests.
  explicit JobTable(std::function<JobClock::time_point()> now, std::size_t maxJobs = kMaxJobs,
                    std::size_t maxBytes = kMaxBytes)
      : now_(std::move(now)), maxJobs_(maxJobs), maxBytes_(maxBytes) {}

  // Removes every job older than kLife, then files this one under a new id (20 lower-case hex
  // digits from 10 random bytes), then drops the oldest jobs while the table holds more than its
  // most jobs or bytes (never the new one), and returns the id. Takes JobLock.
  std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts)
      KAVELIN_EXCLUDES(JobLock);
  // A copy of the job, or nothing when the id is not filed. Neither checks the age nor removes:
  // a job can be fetched any number of times until a later addJob purges it. Takes JobLock.
  std::optional<PrintJob> getJob(const std::string& id) KAVELIN_EXCLUDES(JobLock);

 private:
  // Removes the job filed first.
  void dropOldest() KAVELIN_REQUIRES(JobLock);

  std::function<JobClock::time_point()> now_;
  const std::size_t maxJobs_;
  const std::size_t maxBytes_;
  Mutex JobLock;
  std::unordered_map<std::string, PrintJob> jobs_ KAVELIN_GUARDED_BY(JobLock);
  // The ids in the order they were filed, which is the order of their ages.
  std::deque<std::string> order_ KAVELIN_GUARDED_BY(JobLock);
  std::size_t bytes_ KAVELIN_GUARDED_BY(JobLock) = 0;
};

// The process's own table, empty at start and lost at exit.
std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts);
std::optional<PrintJob> getJob(const std::string& id);

// The bytes of a job's data and parts, as the table counts them.
std::size_t jobBytes(const PrintJob& job);

// What a page hands over to be printed: data (any JSON value, kept as its text) and parts (a
// list of texts); either may be absent.
struct JobContent {
  std::optional<std::string> data;
  std::optional<std::vector<std::string>> parts;
};

#ifdef KAVELIN_TEST_HOOKS
// Test builds only: moves the process table's clock forward, so tests can age jobs.
void moveJobClock(std::chrono::milliseconds by);
#endif

}  // namespace kavelin
