// The positions of a model's points on an object.
#include "world/geometry.h"
#include "world/models/model.h"
#include "world/rigiddyncubeobj.h"

namespace {

// The object as a rigid model object whose level-0 model has point `index`, or null.
const RigidDynCubeObj* WithPoint(QTask* object, i32 index) {
  if (!object || index < 0 || !QTaskType_IsA(object->type, RigidDynCubeObj_GetTypeId()))
    return nullptr;
  const RigidDynCubeObj* rigid = QTask_As<RigidDynCubeObj>(object);
  const VirModel* model = rigid->model;
  if (!model || model->levelCount < 1 || !model->lod[0]) return nullptr;
  return Model_GetAttachPointCount(model->lod[0]) > index ? rigid : nullptr;
}

}  // namespace

void Object_GetAttachPointOffset(Vec3d* out, QTask* object, i32 index) {
  *out = Vec3d{0.0, 0.0, 0.0};
  if (const RigidDynCubeObj* rigid = WithPoint(object, index))
    Model_GetAttachPointRotated(out, rigid, index);
}

void Object_GetAttachPoint(f32 out[3], QTask* object, i32 index) {
  out[0] = out[1] = out[2] = 0.0f;
  if (const RigidDynCubeObj* rigid = WithPoint(object, index))
    Model_GetAttachPoint(out, rigid, index);
}

void Object_GetModelAttachPoint(Vec3d* out, QTask*, i32, const char*) {
  *out = Vec3d{0.0, 0.0, 0.0};
}
