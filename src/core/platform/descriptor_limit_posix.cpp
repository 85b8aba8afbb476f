/*
 * Reads the soft limit on open descriptors, the one the kernel enforces, and raises it to the hard
 * limit, which needs no privilege.
 */
#include "core/platform/descriptor_limit.h"

#include <algorithm>
#include <climits>
#include <sys/resource.h>

std::optional<int> DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // rlim_t may be wider than int, so a larger finite limit is capped rather than wrapped.
    return int(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
