/* TovCardAction.cpp */
#include "TovGlobals.h"
