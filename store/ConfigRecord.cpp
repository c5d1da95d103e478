/*
 * Defines the running program's one settings record, all bytes zero at start.
 */
#include "store/ConfigRecord.h"

TConfigRecord Config{};
