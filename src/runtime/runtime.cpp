#include "runtime/runtime.hpp"

namespace lumdra::runtime {

Runtime& shared() {
  // Never destroyed: workers may still run while static objects go away.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace lumdra::runtime
