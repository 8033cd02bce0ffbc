#include "platform/windows_state.h"

WindowsStateRecord WindowsState;
