#include "platform/host_user.h"

HostUserRecord HostUser;
