#include "stub/globals.h"

StartupStateRecord StartupState;
