#include "shell/identity.hpp"

namespace kavelin {
namespace {
PageAssets installed;
std::string address;
}  // namespace

void setListenAddress(std::string a) {
  address = std::move(a);
}

const std::string& listenAddress() {
  return address;
}

void installAssets(const PageAssets& assets) {
  installed = assets;
}

const PageAssets& pageAssets() {
  return installed;
}

}  // namespace kavelin
