// The ids of the program's resources, shared by the resource script and the code. The icon is
// the resource named MAINICON.
#pragma once

#define IDR_BANNER 100
