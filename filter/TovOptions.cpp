/* TovOptions.cpp */
#include "TovGlobals.h"
