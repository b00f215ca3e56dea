#pragma once
// What the game asked of standard fitness devices. The host's thread writes
// it (KXAcceptDevices, KXSetTargetPower, KXSetGrade); the reader's scan reads
// the accepted profiles. A default-constructed group is KXInit's: none.
#include <cstdint>

#include "core/shared.h"

namespace kx {

struct FitnessChoices {
    Shared<std::uint32_t> acceptedProfiles;  // KX_PROFILE_* bits; read by the scan on the reader thread

    void reset() { acceptedProfiles.store(0); }
};

// The plugin's choices, for the link code; defined with the plugin object.
const FitnessChoices& fitnessChoices();

}  // namespace kx
