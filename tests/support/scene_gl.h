// A world drawn the way the game draws it: the engine started through its start-up layers up to
// the screen types, the Direct3D mode on a host window of a chosen video driver ("offscreen":
// real frames through Mesa; "dummy": no OpenGL), a Screen with one full-screen ViewportQTask
// whose child TerraDrawTask walks the world, and a pack of props written into the working
// folder. Frame() sends the draw event to the Screen, so every frame goes Screen -> viewport ->
// TerraDrawTask -> World_Draw -> the object renderers. No test framework here: the tests and
// the draw-path benchmark share it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/types.h"
#include "tests/support/model_files.h"
#include "tests/support/texture_files.h"
#include "world/qobj.h"

struct HostWindow;
struct ModelInstance;
struct RigidDynCubeObj;
struct ViewportQTask;
struct World;
class WorkDir;

// Texels of a 32-bit texture, 0xAARRGGBB, top row first.
struct SceneTexture {
  std::string name;
  u16 width = 0, height = 0;
  std::vector<u32> argb;
};
SceneTexture SceneTexture_Solid(const std::string& name, u32 argb);
// Squares of `cell` texels alternating between the two colours.
SceneTexture SceneTexture_Checker(const std::string& name, u16 side, u16 cell, u32 a, u32 b);

// One model of the pack: the instance "<name>_1" of `mesh`, its texture slots naming textures.
struct SceneModel {
  std::string name;
  MeshDesc mesh;
  std::vector<std::string> slotTextures;
};

// Mesh building, positions in world units (4096 per metre). Faces are given with their outward
// normal; triangles are wound so that the outside is the front for the renderer's culling.
struct SceneMeshBuilder {
  u32 format = MeshFormat_Rigid;
  MeshRenderDesc render;
  // Starts a part: texture slot (kMeshNoSlot: untextured), transparency and flags.
  MeshPart& Part(u16 textureSlot, u16 transparent = 0, u8 flags = 0, u8 level = 0, u16 lightMapSlot = kMeshNoSlot);
  // A quad of the current part: corners in order around it, texture coordinates 0..repeat.
  void Quad(const Vec3f corners[4], const Vec3f& normal, f32 repeat = 1.0f);
  // An axis-aligned box of the current part from lo to hi, each face a quad.
  void Box(const Vec3f& lo, const Vec3f& hi, f32 repeat = 1.0f);
  // The finished mesh: sphere around every vertex, part centres, complexity from the triangles.
  MeshDesc Finish() const;
};

class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Empty on success, else what failed.
  std::string Start(const char* videoDriver, u32 width, u32 height);
  void Stop();

  void AddTexture(const SceneTexture& texture);
  void AddModel(const SceneModel& model);
  // Writes the pack "scene" of every model and texture, loads it and converts its meshes.
  std::string LoadPack();
  // The loaded instance "<name>_1".
  ModelInstance* Instance(const std::string& model) const;

  RigidDynCubeObj* Place(const std::string& model, const Vec3d& at, const Mat3* orientation = nullptr);

  // The camera: x right, y down, looking along +z unless given an orientation (rows: right, up
  // as the engine names it, forward); lens = tan of half the horizontal field of view.
  void Camera(const Vec3d& position, f32 lens = 1.0f, const Mat3* orientation = nullptr);
  // One directional light as its record holds it (the device light travels opposite to the
  // direction; the colour 0 to 1) and the objects' ambient light, fog colour and fog density.
  void Light(const Vec3f& direction, const Vec3f& colour);
  void Ambient(const Vec3f& colour);
  void Fog(const Vec3f& colour, f32 density);
  void ClearColour(u32 rgb);

  // One render pass of the Screen: presents the previous frame, draws this one.
  void Frame();
  // The frame drawn last as blue, green, red bytes, top row first.
  std::vector<u8> Grab() const;
  // Waits until the device has finished what was drawn.
  void Finish() const;

  World* world() const { return world_; }
  ViewportQTask* viewport() const { return viewport_; }
  QTask* screen() const { return screen_; }
  u32 width() const { return width_; }
  u32 height() const { return height_; }
  const std::vector<QTask*>& objects() const { return objects_; }

 private:
  std::unique_ptr<WorkDir> work_;
  u32 width_ = 0, height_ = 0;
  bool started_ = false, packLoaded_ = false;
  HostWindow* window_ = nullptr;
  World* world_ = nullptr;
  QTask* screen_ = nullptr;
  ViewportQTask* viewport_ = nullptr;
  ViewRecord view_{};
  void* light_ = nullptr;
  std::vector<QTask*> objects_;
  std::vector<SceneTexture> textures_;
  std::vector<SceneModel> models_;
};

// Images: blue, green, red bytes, top row first.
struct SceneImage {
  u32 width = 0, height = 0;
  std::vector<u8> bgr;
};
// Run-length encoded 24-bit TGA (type 10), first row at the top.
bool SceneImage_WriteTga(const std::string& path, const SceneImage& image);
// Reads type 2 or 10, 24 or 32 bits, either row order; false with the reason in *error.
bool SceneImage_ReadTga(const std::string& path, SceneImage* image, std::string* error);

// How far two images of the same size differ: the largest channel difference and the number of
// pixels whose largest channel difference exceeds `tolerance`.
struct SceneImageDiff {
  int worst = 0;
  u32 over = 0;
};
SceneImageDiff SceneImage_Compare(const SceneImage& a, const SceneImage& b, int tolerance);
