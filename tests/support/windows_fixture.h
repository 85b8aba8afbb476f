#pragma once

#include "started_windows.h"

using WindowsTest = StartedWindowsTest;
