#include "shell/identity.hpp"

namespace kavelin {
namespace {
PageAssets installed;
}

void installAssets(const PageAssets& assets) {
  installed = assets;
}

const PageAssets& pageAssets() {
  return installed;
}

}  // namespace kavelin
