// Maintenance and interchange: purge, header rebuild, dBase III export and
// import, and the value utilities. Its calls are all public, declared in zr.h;
// the dBase III file that the export writes and the import reads is laid out
// in maint/dbase.h.
#pragma once

#include <cstdint>

#include "client/client.h"
