#include "stub/resources/messages.h"

#include "packed_resources.h"

char* MessageStore;

char* MessageText(int id) { return MessageStore + PackedResources.MessageOffsets[id]; }
