// Polygon lists: the sorted entry, the batches of one texture, the lit and unlit colours, the
// parent's fog sphere, a failed lock, and the draw list membership.
#include <array>
#include <cstring>
#include <vector>

#include "platform/assets2d/texture.h"
#include "render/blobshadow.h"
#include "render/effects/polylist.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "tests/render/effects/device_fixture.h"
#include "tests/support/gl_pin.h"
#include "tests/support/need.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Triangle i has its corners at x = i, so a vertex tells which triangle it came from.
struct Triangles {
  // Both vectors get their full size before the loop, because each polygon stores raw pointers
  // into corners and colour. Resizing corners, or copying a Triangles, would leave polygons
  // pointing at the wrong storage. All corners share the one colour, so writing to it recolours
  // the whole set.
  explicit Triangles(size_t n) : corners(n), polygons(n) {
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) {
        corners[i][k] = {f32(i), f32(k), 0};
        polygons[i].vertices[k] = corners[i][k].data();
        polygons[i].colours[k] = colour.data();
        polygons[i].alpha[k] = 1.0f;
      }
    }
  }
  std::vector<std::array<std::array<f32, 3>, 3>> corners;
  std::vector<PolyListPolygon> polygons;
  std::array<f32, 3> colour{1, 1, 1};
};

// No pixels are ever loaded into these records; the batch test needs two different addresses so
// that a run of one texture can end.
TextureRecord g_textureA{}, g_textureB{};

class PolyListTest : public DeviceFixture {
 protected:
  // The default place, 5000 along y, is also the view depth. Each object is noted in made for
  // TearDown, so a test that deletes one itself, or through its parent, must clear made or it is
  // deleted twice.
  PolyListDynCubeObj* Make(Triangles& t, i32 count, const Vec3d& at = {0, 5000, 0}, u32 lit = 0, QTask* parent = nullptr,
                           u32 inDrawList = 0) {
    Mat3 identity;
    Mat3_Identity(identity);
    PolyListDynCubeObj* o =
        PolyListDynCubeObj_Create(world, parent, &at, &identity, t.polygons.data(), count, 0, inDrawList, lit, 0, 0);
    made.push_back(&o->dyn.qobj.task);
    return o;
  }
  void TearDown() override {
    // The objects go before the base fixture dismantles the world they were created in.
    for (QTask* t : made) QTask_Delete(t);
    DeviceFixture::TearDown();
  }
  // Drawing files an entry in the sort list; the vertices are written later, when RunSorted works
  // through that list. A test can therefore still move the buffer's fill between the two calls.
  static void Draw(PolyListDynCubeObj* o) { QTask_Call(&o->dyn.qobj.task, QTaskEvent_Draw, nullptr); }
  // The index counts from the start of the whole buffer, not from the latest batch, so tests set
  // fill to 0 first when they want the first batch at vertex 0.
  static const D3DLitVertex* Lit(u32 index) {
    return static_cast<const D3DLitVertex*>(D3D_GetState()->litVertexBuffer.vertices) + index;
  }
  std::vector<QTask*> made;
};

// Each batch starts at a fresh reservation of 192 vertices; its triangles are consecutive.
TEST_F(PolyListTest, TrianglesOfOneTextureAreDrawnInBatchesOfAtMost63) {
  struct Case {
    const char* name;
    u32 count;
    // With 2, six triangles take textures A A B B A A. The last pair returns to A but still forms
    // a third batch, since only neighbours are joined.
    u32 textureEvery;  // 0: one texture; n: the texture changes every n triangles
    std::vector<u32> batches;
  } cases[] = {
      {"seventy of one texture", 70, 0, {63, 7}},
      {"exactly one batch", 63, 0, {63}},
      {"one past a batch", 64, 0, {63, 1}},
      {"alternating textures", 5, 1, {1, 1, 1, 1, 1}},
      {"runs of two", 6, 2, {2, 2, 2}},
      {"one triangle", 1, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triangles t(c.count);
    for (u32 i = 0; i < c.count; ++i)
      t.polygons[i].texture = c.textureEvery && (i / c.textureEvery) % 2 ? &g_textureB : &g_textureA;
    PolyListDynCubeObj* o = Make(t, i32(c.count));
    D3D_GetState()->litVertexBuffer.fill = 0;
    const u32 before = Draws();
    Draw(o);
    RunSorted();
    EXPECT_EQ(Draws() - before, c.batches.size());
    u32 triangle = 0;
    for (size_t b = 0; b < c.batches.size(); ++b)
      for (u32 i = 0; i < c.batches[b]; ++i, ++triangle)
        for (u32 k = 0; k < 3; ++k) {
          // A batch starts at a multiple of 192 however few vertices the one before it used. In
          // the case of seventy, the first batch fills 189 vertices and triangle 63 lands at
          // vertex 192, not 189.
          const D3DLitVertex* v = Lit(u32(b) * kPolyListReservedVertices + i * 3 + k);
          EXPECT_EQ(v->x, f32(triangle)) << "batch " << b << " vertex " << i * 3 + k;
          EXPECT_EQ(v->y, f32(k));
        }
    // Every batch and the empty reservation after the last, the buffer starting again when full.
    u32 fill = 0;
    // The loop runs once more than there are batches: seventy triangles make two batches but three
    // reservations, 576 vertices if the buffer does not start again.
    for (size_t r = 0; r <= c.batches.size(); ++r)
      fill = (fill + kPolyListReservedVertices > kD3DLitVertexCount ? 0 : fill) + kPolyListReservedVertices;
    EXPECT_EQ(D3D_GetState()->litVertexBuffer.fill, fill);
  }
}

TEST_F(PolyListTest, ABatchThatWouldPassTheBufferEndStartsItAgain) {
  Triangles t(2);
  PolyListDynCubeObj* o = Make(t, 2);
  D3DVertexBuffer& vb = D3D_GetState()->litVertexBuffer;
  // The two triangles need only 6 vertices and would fit in the 100 left, but a whole reservation
  // of 192 must fit.
  vb.fill = vb.capacity - 100;
  Draw(o);
  RunSorted();
  // Vertex 3 is the first corner of the second triangle. Its x of 1 is more telling than vertex 0,
  // whose expected x is 0.
  EXPECT_EQ(Lit(3)->x, 1.0f);  // the batch went to vertex 0
  // Both reservations, the batch's and the empty one after it, are counted from the restarted
  // buffer: 384.
  EXPECT_EQ(vb.fill, 2 * kPolyListReservedVertices);
}

TEST_F(PolyListTest, NothingIsFiledForAnEmptyOrNegativeCount) {
  Triangles t(3);
  for (i32 count : {0, -4}) {
    PolyListDynCubeObj* o = Make(t, count);
    const u32 before = Draws();
    Draw(o);
    // Checked before RunSorted, so this shows that no entry is filed at all, not just that a filed
    // one draws nothing.
    EXPECT_EQ(sortList->count, 0u) << count;
    RunSorted();
    EXPECT_EQ(Draws(), before) << count;
  }
}

// The key is the depth along the camera's view; the farther list is drawn first.
TEST_F(PolyListTest, ListsAreSortedByTheirViewDepthFarthestFirst) {
  Triangles near(1), far(1);
  // Only the first corner is marked, as it is the vertex read back from the start of each list's
  // batch.
  near.corners[0][0][0] = 111;
  far.corners[0][0][0] = 222;
  // The sideways and vertical offsets tell depth from distance: the straight-line distance here is
  // about 2023, while the key must be 2000.
  PolyListDynCubeObj* a = Make(near, 1, {300, 2000, -50});
  PolyListDynCubeObj* b = Make(far, 1, {-300, 9000, 40});
  Draw(a);
  Draw(b);
  ASSERT_EQ(sortList->count, 2u);
  f32 key;
  // The key holds the bit pattern of a float, so its bytes are copied rather than its value
  // converted.
  std::memcpy(&key, &sortList->entries[0].key, 4);
  EXPECT_FLOAT_EQ(key, 2000.0f);
  D3D_GetState()->litVertexBuffer.fill = 0;
  RunSorted();
  EXPECT_EQ(Lit(0)->x, 222.0f);
  // The far list uses two reservations, its batch and the empty one after it, so the near list
  // begins at vertex 384.
  EXPECT_EQ(Lit(2 * kPolyListReservedVertices)->x, 111.0f);
}

TEST_F(PolyListTest, VertexColoursUnlitLitAndOutOfRange) {
  const Vec3f down{0, 0, -1}, none{0, 0, 0}, white{1, 1, 1};
  struct Case {
    const char* name;
    u32 lit;
    u32 qualifyingLights, otherLights;
    Vec3f ambient;
    std::array<f32, 3> colour;
    f32 alpha;
    // Alpha, red, green, blue from the top byte down, each cut to a whole number after scaling by
    // 255: 0.5 gives 127.5, so 0x7F, and 0.25 gives 63.75, so 0x3F.
    u32 argb;
  } cases[] = {
      {"unlit", 0, 2, 0, {0.25f, 0.25f, 0.25f}, {0.5f, 0.25f, 1.0f}, 0.5f, 0x7F7F3FFFu},
      {"two white lights held under the ambient", 1, 2, 0, {0.25f, 0.25f, 0.25f}, {1, 1, 1}, 1.0f, 0xFFFFFFFFu},
      {"one light at half", 1, 1, 0, {0, 0, 0}, {1, 0.5f, 0}, 1.0f, 0xFF7F3F00u},
      {"lights whose second flag is clear give nothing", 1, 0, 2, {0.25f, 0.5f, 0}, {1, 1, 1}, 0.0f, 0x003F7F00u},
      {"channels past 1 and below 0 are held", 0, 0, 0, {0, 0, 0}, {3.0f, -1.0f, 1.0f}, 7.0f, 0xFFFF00FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DirectionalLight*> lights;
    for (u32 i = 0; i < c.qualifyingLights; ++i) lights.push_back(Light_AddDirectional(&down, &white, &none, 1, 1));
    for (u32 i = 0; i < c.otherLights; ++i) lights.push_back(Light_AddDirectional(&down, &white, &none, 1, 0));
    Lighting_GetTables()->ambient[kLightingObjects] = c.ambient;
    Triangles t(1);
    // The assignment replaces the values in place, so the pointers the polygon already holds stay
    // good.
    t.colour = c.colour;
    // Only corner 1 gets the case's alpha, and vertex 1 is the one checked; the other corners keep
    // 1, so a mixed-up corner would show.
    t.polygons[0].alpha[1] = c.alpha;
    PolyListDynCubeObj* o = Make(t, 1, {0, 5000, 0}, c.lit);
    D3D_GetState()->litVertexBuffer.fill = 0;
    Draw(o);
    RunSorted();
    EXPECT_EQ(Lit(1)->diffuse, c.argb) << std::hex << Lit(1)->diffuse;
    // Lights left in place would add to the next case's colours.
    for (DirectionalLight* l : lights) Light_RemoveDirectional(l);
    *Lighting_GetTables() = LightingTables{};
  }
}

// The fog is fitted to the parent's model sphere when the parent answers for one.
QObjBoundingSphere g_asked{};
u32 g_askedCount = 0;
void AnswerSphere(QTask*, void* p) {
  auto* s = static_cast<QObjBoundingSphere*>(p);
  // The copy is taken before the radius is overwritten, so the test sees what the caller offered
  // rather than the answer of 10.
  g_asked = *s;
  ++g_askedCount;
  s->radius = 10.0f;
}

TEST_F(PolyListTest, TheParentIsAskedForItsSphereStartingFromTheFirstCorner) {
  const u16 type = QTaskType_Define("SphereParent", sizeof(QObj), QObj_GetTypeId(), 0);
  QTaskType_SetHandler(type, QObjEvent_GetBoundingSphere(), AnswerSphere);
  QTask* parent = QTask_New(nullptr, type, nullptr);
  Triangles t(1);
  t.corners[0][0] = {7, 8, 9};
  g_askedCount = 0;
  Make(t, 1, {100, 5000, 10}, 0, parent);
  made.clear();  // the parent deletes it
  Draw(QTask_As<PolyListDynCubeObj>(QTask_FirstChild(parent)));
  RunSorted();
  EXPECT_EQ(g_askedCount, 1u);
  // The object's place plus its first corner: 100 + 7, then 5000 + 8 and 10 + 9 below.
  EXPECT_EQ(g_asked.centre.x, 107.0);
  EXPECT_EQ(g_asked.centre.y, 5008.0);
  EXPECT_EQ(g_asked.centre.z, 19.0);
  EXPECT_EQ(g_asked.radius, kPolyListFogRadius);
  // The parent goes before its type, which must stay defined while an instance exists.
  QTask_Delete(parent);
  QTaskType_Undefine(type);
}

TEST_F(PolyListTest, AFailedLockDrawsNothingAndPutsTheNearPlaneBack) {
  Triangles t(3);
  PolyListDynCubeObj* o = Make(t, 3);
  D3DDriverState* s = D3D_GetState();
  const f32 nearBefore = s->nearPlane;
  // The surfaces are lost before RunSorted, since that is when the vertex buffer is needed.
  HostGpu_LoseSurfaces(s->device, 0);
  const u32 before = Draws();
  Draw(o);
  RunSorted();
  EXPECT_EQ(Draws(), before);
  EXPECT_EQ(s->nearPlane, nearBefore);
  HostGpu_RestoreSurfaces(s->device);
  Draw(o);
  RunSorted();
  // The count still runs from before the failed draw, so one extra draw shows both that the
  // failure added none and that the same object recovers.
  EXPECT_EQ(Draws(), before + 1);
  EXPECT_EQ(s->nearPlane, nearBefore);
}

TEST_F(PolyListTest, DeletionLeavesTheDrawList) {
  Triangles t(1);
  PolyListDynCubeObj* o = Make(t, 1, {0, 5000, 0}, 0, nullptr, 1);
  EXPECT_EQ(World_GetDrawList(world, 0), &o->dyn);
  QTask_Delete(&o->dyn.qobj.task);
  made.clear();
  EXPECT_EQ(World_GetDrawList(world, 0), nullptr);
}

TEST_F(PolyListTest, ASteadyDrawTakesNothingFromTheHeap) {
  // Seventy triangles make the draw pass through two batches, and the first draw, before the count
  // is taken, leaves room for one-time allocations.
  Triangles t(70);
  PolyListDynCubeObj* o = Make(t, 70);
  Draw(o);
  RunSorted();
  const u64 before = Mem_GetAllocCount();
  for (int frame = 0; frame < 3; ++frame) {
    Draw(o);
    RunSorted();
  }
  EXPECT_EQ(Mem_GetAllocCount(), before);
}

// Real frames: a blob shadow seen from above, drawn in each blending of the flags.
const bool g_pinned = GL_PinDrivers();

class PolyListFrame : public DeviceFixture {
 protected:
  PolyListFrame() : DeviceFixture("offscreen") {}
  // Looking straight down from 20000 units up: x to the right, y up the screen.
  void LookDown() {
    // A half turn about x: y and z both change sign, so the determinant stays +1 and the picture
    // is not mirrored.
    Mat3 down{};
    down.m[0][0] = 1;
    down.m[1][1] = -1;
    down.m[2][2] = -1;
    const f64 at[3] = {0, 0, 20000};
    TransContext_Build(&camera, down, at, 1.0f);
    TransContext_SetActive(&camera);
  }
  // Blue, green, red at a pixel of the back buffer.
  std::array<u8, 3> Pixel(u32 x, u32 y) {
    std::vector<u8> frame(640 * 480 * 3);
    Display_Snapshot(frame.data());
    // Rows are packed without padding, three bytes to a pixel: (320, 240) starts at byte (240 x
    // 640 + 320) x 3 = 461760.
    const u8* p = &frame[(size_t(y) * 640 + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

TEST_F(PolyListFrame, AShadowFromAboveBlendsAsItsFlagsSay) {
  if (!HostGpu_HasGL(D3D_GetState()->device)) SKIP_MISSING("no OpenGL here");
  LookDown();
  const Vec3d at{0, 0, 0};
  const Vec3f up{0, 0, 1};
  const u32 visible = 1;
  const f32 height = 0;
  Shadow* shadow = Shadow_Create(nullptr, &at, &visible, &visible, &height, &up, 4096.0f, 2000.0f, nullptr);
  // On the ground the shadow is grey 0.8 x 0.9 = 0.72, alpha 1, over a background of 128.
  const struct {
    u32 flags;
    // Plain: 0.72 x 255 is about 183. Additive: 183 + 128 passes 255 and is held there. Darkening:
    // 128 x (1 - 0.72) is about 36. With both flags the additive result is expected.
    int value;
  } cases[] = {{0, 183}, {kPolyListAdditive, 255}, {kPolyListDarkening, 36}, {kPolyListAdditive | kPolyListDarkening, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // Each case needs the grey background afresh, because blending builds on whatever the last
    // case left.
    HostGpu_Clear(D3D_GetState()->device, 0x808080, 1.0f, 0);
    shadow->polyList->flags = c.flags;
    QTask_Call(&shadow->task, RigidDynCubeObjEvent_DrawPart(), nullptr);
    RunSorted();
    for (u8 channel : Pixel(320, 240)) EXPECT_NEAR(channel, c.value, 3);
    for (u8 channel : Pixel(5, 5)) EXPECT_NEAR(channel, 128, 2);  // outside the square
  }
  QTask_Delete(&shadow->task);
}

// Vertex alphas count for untextured triangles only: a textured one takes the texture's.
TEST_F(PolyListFrame, ATexturedTriangleTakesItsAlphaFromTheTexture) {
  if (!HostGpu_HasGL(D3D_GetState()->device)) SKIP_MISSING("no OpenGL here");
  LookDown();
  std::vector<u32> white(16 * 16, 0xFFFFFFFFu);
  TextureRecord texture{};
  Texture_Create(&texture, nullptr, 64, 16, 16, TextureFormat_ARGB8888, 0, 0, white.data());
  const Vec3d at{0, 0, 0};
  const Vec3f up{0, 0, 1};
  const u32 visible = 1;
  const f32 height = 0;
  // The cast gives both list elements the same type, without which the loop's braced list could
  // not be deduced.
  for (TextureRecord* t : {static_cast<TextureRecord*>(nullptr), &texture}) {
    SCOPED_TRACE(t ? "textured" : "untextured");
    Shadow* shadow = Shadow_Create(nullptr, &at, &visible, &visible, &height, &up, 4096.0f, 2000.0f, t);
    // With alpha 0 at each corner the untextured shadow vanishes and leaves 128, while the opaque
    // white texture still gives the full 183.
    for (PolyListPolygon& p : shadow->polygons) p.alpha[0] = p.alpha[1] = p.alpha[2] = 0.0f;
    HostGpu_Clear(D3D_GetState()->device, 0x808080, 1.0f, 0);
    QTask_Call(&shadow->task, RigidDynCubeObjEvent_DrawPart(), nullptr);
    RunSorted();
    for (u8 channel : Pixel(320, 240)) EXPECT_NEAR(channel, t ? 183 : 128, 3);
    QTask_Delete(&shadow->task);
  }
  // Freed only after the loop has deleted the shadow that was created with it.
  Texture_Free(&texture);
}

}  // namespace
