// Least body of the node grids, claims and target monitor, standing in until the module is
// built: no grid, claim or monitor is ever given.
#include "ai/nodegrid.h"

const NodeGridStencilEntry kNodeGridStencil[25] = {};
void NodeGrid_Init() {}
void NodeGrid_Shutdown() {}
NodeGrid* NodeGrid_Find(i32, i32) { return nullptr; }
void NodeGrid_GetSize(i32* width, i32* height, AIGraph*, i32) { *width = *height = 0; }
void NodeGrid_Stamp(NodeGrid*, i32, i32, bool) {}
NodeGrid* NodeGrid_Occupy(AIGraph*, i32, i32, i32) { return nullptr; }
NodeGrid* NodeGrid_OccupyAt(i32*, i32*, f64*, AIGraph*, i32, const f64*) { return nullptr; }
void NodeGrid_Release(NodeGrid*, i32, i32) {}
u32 NodeGrid_GetFreeCount() { return 0; }
ClaimRecord* Claim_Set(QTask*, bool) { return nullptr; }
bool Claim_IsClaimed(QTask*) { return false; }
void Claim_Release(ClaimRecord*) {}
GraphNodeData* HumanMonitor_Get(HumanAI*) { return nullptr; }
void HumanMonitor_Reset() {}
