/*
 * Answers most of the bullet-hole interface with inert results: no event, no holder and handlers
 * that do nothing.
 */
#include "weapons/bullethole.h"

int BulletHole_GetEventId() { return -1; }
u16 BulletHole_GetTypeId() { return 0; }
void BulletHole_OnRigidObject(QTask*, void*) {}
void BulletHole_OnSplineSegment(QTask*, void*) {}
BulletHole* BulletHole_FindHolder(const QTask*) { return nullptr; }
u32 BulletHole_GetHolderCount() { return 0; }
void BulletHole_Init() {}
void BulletHole_Shutdown() {}
