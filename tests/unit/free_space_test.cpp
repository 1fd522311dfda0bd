// The room left on a folder's volume, as the copy run asks for it before it starts. Runs on both
// sides of the seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/files.hpp"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

TEST(FreeBytes, IsWhatTheVolumeLeavesThisAccountAndNothingForAMissingFolder) {
  fs::path dir = fs::temp_directory_path();
  auto free = platform::freeBytes(dir.string());
  ASSERT_TRUE(free.has_value());
  // The standard library asks the same system call for what an unprivileged writer may use; the
  // two answers differ only by what others wrote in between.
  std::uintmax_t available = fs::space(dir).available;
  std::uint64_t apart = *free > available ? *free - available : available - *free;
  EXPECT_LT(apart, std::uint64_t{64} << 20) << *free << " against " << available;
  EXPECT_GT(*free, 0u);

  EXPECT_FALSE(
      platform::freeBytes((dir / "kavelin-no-such-folder" / "below").string()).has_value());
}

}  // namespace
}  // namespace kavelin
