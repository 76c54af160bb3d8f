// Record operations: add, delete and undelete, update, with the indexes kept in step.
#pragma once

#include <cstdint>

#include "client/client.h"
