#include "link/protocol.h"

// Filled in with the link.
