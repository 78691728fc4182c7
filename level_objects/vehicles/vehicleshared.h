// What the vehicle kinds share beyond the Vehicle base: filing the body in the world at
// creation, moving it in its cube tree, handing its parts the pose, marking a missing model,
// answering the sound owner's query, stopping a held engine sound and defining part types.
#pragma once
#include "engine_objects/physics/vehicle.h"

struct SoundValueArray;

// Transform without model, filed at the origin of the current world (when there is one).
void VehicleBody_CreateInWorld(QTask* vehicle);
// Leaves the cube tree when it is filed there.
void VehicleBody_LeaveWorld(Vehicle* vehicle);
void VehicleBody_MoveTo(Vehicle* vehicle, const Vec3d& at);
QTask* VehicleBody_Parts(Vehicle* vehicle);
// MagicObjEvent_ParentUpdate with the vehicle's pose to every part.
void VehicleBody_PoseToParts(Vehicle* vehicle);
// A model name that names no model becomes "** name **", cut to the field; once.
void VehicleBody_MarkMissingModel(char* name);
// SoundEvent_OwnerPosition: the position, no orientation, the values.
void VehicleBody_AnswerSoundOwner(Vehicle* vehicle, void* param, SoundValueArray* values);
// Deletes the sound the handle holds (a stopped sound may have gone already) and lets go.
void VehicleBody_DeleteSound(QTaskHandle& sound);
// Creates the named sound under the vehicle unless the handle still holds one.
void VehicleBody_KeepSound(QTask* vehicle, QTaskHandle& sound, const char* name);

// ComputerMapEvent_IsTrackable: yes.
void VehicleBody_AnswerTrackable(QTask* vehicle, void* param);

// The running game's vehicle and explosion-target lists, which a vehicle joins while it lives;
// none outside a game.
void VehicleBody_JoinGameLists(QTask* vehicle, bool join);
// A part type under MagicObj with its create, run and parent update (deleted as a magic
// object) and its script constant.
u16 VehiclePart_DefineType(const char* name, const char* constant, u32 size, QTaskHandler create, QTaskHandler run,
                           QTaskHandler parentUpdate);
// Undefines the type and its constant; an undefined type is left alone.
void VehiclePart_UndefineType(u16& type, const char* constant);
// The define-argument size and parse handlers of a part type.
void VehiclePart_SetDefineArgs(u16 type, QTaskHandler size, QTaskHandler parse);
