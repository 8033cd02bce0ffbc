#include "base/globals.h"

StartupStateRecord StartupState;
