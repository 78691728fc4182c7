// Least body of the vehicle base type, standing in until the module is built: no vehicle
// registers in the list.
#include "engine_objects/physics/vehicle.h"

void Vehicle_SetList(QTaskList*) {}
