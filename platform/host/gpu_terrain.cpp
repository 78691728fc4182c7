/*
 * Draws one batch of terrain triangles whose vertices are already projected to target pixels. It
 * checks the whole batch first, sends any waiting model draw, then swaps in a pixel-space
 * projection and the texture, blend, depth and fog state for the chosen blend mode. The triangles
 * go out vertex by vertex. Viewport, depth range, scissor and matrices are saved and put back,
 * while blending, depth, fog and texturing end at fixed values.
 */
#include "platform/host/gpu_terrain.h"

#include <SDL2/SDL.h>
// Must precede gl.h, which otherwise leaves out prototypes such as glActiveTexture and
// glFogCoordf.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "platform/host/gpu_model.h"
#include "platform/host/gpu_texture.h"

namespace {
// One count for the whole process, shared by all devices and never reset.
u32 g_draws = 0;

struct Vertex {
  f32 x, y, z, rhw;
  u32 diffuse, specular;
  f32 u, v;
};
static_assert(sizeof(Vertex) == kHostGpuTerrainVertexSize);
}  // namespace

u32 HostGpu_GetTerrainDrawCount() { return g_draws; }

HostGpuResult HostGpu_DrawTerrainTriangles(HostGpuDevice* d, const HostGpuTerrainDraw& t) {
  if (!d || !t.vertices || !t.indices || !t.targetWidth || !t.targetHeight) return HostGpu_DDERR_INVALIDPARAMS;
  // Every index is checked before any GL call, so a bad one cannot leave a half-drawn batch or
  // changed state.
  for (u32 i = 0; i < t.indexCount; ++i)
    if (t.indices[i] >= t.vertexCount) return HostGpu_DDERR_INVALIDPARAMS;
  // Rejected batches are not counted, but valid ones are even without OpenGL or with too few
  // indices for a triangle.
  ++g_draws;
  if (!HostGpu_HasGL(d) || t.indexCount < 3) return HostGpu_Ok;
  HostGpu_EndModelDraws(d);

  GLint viewport[4];
  GLfloat depthRange[2];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetFloatv(GL_DEPTH_RANGE, depthRange);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glEnable(GL_SCISSOR_TEST);
  // The viewport is about to grow to the whole target, so the old viewport rectangle takes over
  // the clipping as the scissor.
  glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
  glViewport(0, 0, GLsizei(t.targetWidth), GLsizei(t.targetHeight));
  glDepthRange(0.0, 1.0);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  const f32 sx = 2.0f / f32(t.targetWidth), sy = -2.0f / f32(t.targetHeight);
  // Column-major. At width 640, sx is 0.003125 and x = 0 maps to -0.9984375, which is window x
  // 0.5, the centre of the first column. z 0..1 becomes -1..1, and the 0..1 depth range turns it
  // back.
  const f32 m[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 2, 0, -1 + 0.5f * sx, 1 + 0.5f * sy, -1, 1};
  glLoadMatrixf(m);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_ALPHA_TEST);
  glShadeModel(GL_SMOOTH);
  glActiveTexture(GL_TEXTURE1);
  glDisable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  const GLuint name = HostGpu_GetTextureName(t.texture);
  if (name) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The material layers tile their texture across the cell; the light map covers its box once.
    const GLint wrap = t.blend == HostGpuTerrainBlend::Multiply ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, t.blend == HostGpuTerrainBlend::Multiply ? GL_REPLACE : GL_MODULATE);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  switch (t.blend) {
    case HostGpuTerrainBlend::Opaque:
      glDisable(GL_BLEND);
      // Layers drawn again over the same triangles have equal depth, so the other two modes need
      // less-or-equal to pass.
      glDepthFunc(GL_LESS);
      glDepthMask(GL_TRUE);
      break;
    case HostGpuTerrainBlend::Add:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_FALSE);
      break;
    case HostGpuTerrainBlend::Multiply:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ZERO, GL_SRC_COLOR);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_FALSE);
      break;
  }
  // The vertex's fog factor f is the fog coordinate 1 - f of linear fog over 0..1.
  if (t.fog) {
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
    glFogf(GL_FOG_START, 0.0f);
    glFogf(GL_FOG_END, 1.0f);
    const GLfloat c[4] = {f32((t.fogColour >> 16) & 0xff) / 255.0f, f32((t.fogColour >> 8) & 0xff) / 255.0f,
                          f32(t.fogColour & 0xff) / 255.0f, 1.0f};
    glFogfv(GL_FOG_COLOR, c);
  } else {
    glDisable(GL_FOG);
  }
  const auto* v = static_cast<const Vertex*>(t.vertices);
  glBegin(GL_TRIANGLES);
  // One or two leftover indices are dropped: 8 indices give two triangles.
  for (u32 i = 0; i + 2 < t.indexCount; i += 3)
    for (u32 k = 0; k < 3; ++k) {
      const Vertex& p = v[t.indices[i + k]];
      // With rhw 0.5, w is 2 and x = 100 is sent as 200; the divide restores 100 while u and v
      // interpolate in perspective. An rhw of zero or less falls back to w = 1.
      const f32 w = p.rhw > 0.0f ? 1.0f / p.rhw : 1.0f;
      glColor4ub(GLubyte(p.diffuse >> 16), GLubyte(p.diffuse >> 8), GLubyte(p.diffuse), 255);
      // A specular alpha of 64 gives coordinate 0.749, so about a quarter of the vertex's own
      // colour remains.
      glFogCoordf(1.0f - f32(p.specular >> 24) / 255.0f);
      glTexCoord2f(p.u, p.v);
      glVertex4f(p.x * w, p.y * w, p.z * w, w);
    }
  glEnd();

  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glDisable(GL_FOG);
  glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glDepthRange(depthRange[0], depthRange[1]);
  glScissor(box[0], box[1], box[2], box[3]);
  if (!scissor) glDisable(GL_SCISSOR_TEST);
  return HostGpu_Ok;
}
