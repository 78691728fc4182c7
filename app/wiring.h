// The one place where the program hands each layer what it takes from the layers above it:
// every hook table, service, list and cross-layer handler binding that a lower module is given
// instead of including a higher one. Nothing else fills them: a module's own start leaves
// them empty, and a test that fills one proves the module, not the program.
//
// One function per layer boundary, named for the receiving layer and the layers that serve
// it; true installs, false takes everything back. Two rows of the start-up table run them,
// each once both sides of its boundaries exist: the engine's at the end of layer 2 (the world,
// the renderer and the sound system are started), the game's last of all. Their stops run
// before the modules stop.
#pragma once

// The engine: what the world and the renderer take from above.
void Wiring_WorldFromRender(bool install);
void Wiring_RenderFromEngineObjects(bool install);
void Wiring_RenderFromApp(bool install);
void Wiring_InstallEngine();
void Wiring_UninstallEngine();

// The game and what lies above it.
void Wiring_WorldFromGame(bool install);
void Wiring_RenderFromGame(bool install);
void Wiring_EngineObjectsFromGame(bool install);
void Wiring_GameFromApp(bool install);
void Wiring_GameFromAbove(bool install);  // the humans, the AI, the weapons and the level objects
void Wiring_HumansFromAI(bool install);
void Wiring_HumansFromWeapons(bool install);
void Wiring_HumansFromLevelObjects(bool install);
void Wiring_AIFromAbove(bool install);  // the weapons and the level objects
void Wiring_WeaponsFromLevelObjects(bool install);
void Wiring_WeaponsFromApp(bool install);
void Wiring_InstallGame();
void Wiring_UninstallGame();
