// On Windows the launcher core calls the system's own Win32 functions.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
