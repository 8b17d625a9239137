// The SNIA Common HBA API as Debian's libhbaapi-dev publishes it: the
// client's records and status codes (hbaapi.h, which uses struct tm without
// including its header) and the vendor libraries' entry-point table
// (vendorhbaapi.h).
#pragma once

#include <ctime>

#include <hbaapi.h>
#include <vendorhbaapi.h>
