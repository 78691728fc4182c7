// Least body of the transform-context module, standing in until it is built: there is no
// active context to invalidate yet.
#pragma once

void TransContext_ClearActive();
