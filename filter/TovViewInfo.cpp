/* TovViewInfo.cpp */
#include "TovGlobals.h"
