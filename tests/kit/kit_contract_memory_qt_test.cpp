// The kit contract suite (kit/kit_contract_suite.h) over the memory backend and
// the Qt backend (offscreen).
#include "kit/kit_contract_suite.h"
#include "kit/kit_driver.h"
#include "kit/qt_kit_driver.h"

namespace qm4200::kit::testing {

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, KitContract, MemoryKitDriver);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, KitContract, QtKitDriver);

}  // namespace qm4200::kit::testing
