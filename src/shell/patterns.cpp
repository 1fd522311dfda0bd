#include "shell/patterns.hpp"

namespace kavelin {

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace kavelin
