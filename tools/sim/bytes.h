// The bytes of one frame, as the simulator passes frames around.
#pragma once

#include <cstdint>
#include <vector>

namespace qm4200::sim {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qm4200::sim
