// Maintenance and interchange: purge, header rebuild, dBase III export and
// import, and the value utilities.
#pragma once

#include <cstdint>

#include "client/client.h"
