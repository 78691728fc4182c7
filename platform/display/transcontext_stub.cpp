/*
 * Answers a request to drop the active transform context by doing nothing.
 */
#include "platform/display/transcontext_stub.h"

void TransContext_ClearActive() {}
