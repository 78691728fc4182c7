// Least body of the rain effect's switch, standing in until the rain module is built.
#pragma once

void Rain_SetEnabled(bool enabled);
