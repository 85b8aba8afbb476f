// Handles have no per-process limit here that a server must heed.
#include "core/platform/descriptor_limit.h"

std::optional<int> DescriptorLimit() {
    return std::nullopt;
}

void RaiseDescriptorLimit() {}
