#pragma once

#include <optional>

// How many descriptors (files, sockets) this process may hold; nullopt when there is no limit
// to heed.
std::optional<int> DescriptorLimit();
// Raises the limit as far as the system lets this process (a server holds one per client).
void RaiseDescriptorLimit();
