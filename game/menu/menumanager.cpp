/*
 * Creates, fills and tears down the menu manager, the task behind a menu script. MenuManager_Load
 * runs the script, finds the manager it created and sends the level-loaded event, on which the
 * manager loads its sprites, fonts, pictures and texts. Menu scripts then steer it through
 * registered functions, which mostly set a state and a screen ID for the tick to act on. As those
 * functions are global, only one manager may be live: g_current holds it, and a second one is
 * marked refused and deleted. Type definition must precede loading.
 */
#include "game/menu/menumanager.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/error.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/rendermode.h"
#include "game/menu/menuloader.h"
#include "game/options/gameoptions.h"
#include "game/shell/loadingscreen.h"
#include "platform/assets2d/text.h"
#include "platform/audio/sound.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/input/inputport.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "render/screen/screen.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
MenuManager* g_current = nullptr;  // the live manager whose script functions are registered
bool g_menuLoaded = false;          // a menu has been loaded in this run
// A copy of the caller's hooks. They may be null, so each one used here is tested before it is
// called.
MenuFlowFunctions g_flow = {};

// The order matters: RegisterScriptSymbols gives entry i the value MENUMANAGER_IDLE + i, so QUIT
// becomes IDLE + 1.
constexpr const char* kConstantNames[] = {"MENUMANAGER_IDLE", "MENUMANAGER_QUIT", "MENUMANAGER_QUITTOMAINMENU",
                                          "MENUMANAGER_RESTARTLEVEL", "MENUMANAGER_STARTGAME"};
constexpr const char* kSoundPack = "LOCAL:menusystem/sound/sounds.res";
constexpr const char* kMissionSprites = "LOCAL:menusystem/missionsprites.res";
constexpr const char* kLanguageFiles[] = {"menusystem.res", "missions.res"};

MenuManager* Manager(QTask* task) { return QTask_As<MenuManager>(task); }

// Copies src into a buffer of `size` bytes, cut to fit and terminated.
void CopyCut(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%.*s", (int)(size - 1), src); }
// The user data is the manager given to RegisterScriptSymbols, so a script function reaches its
// manager without a search.
MenuManager* FromUser(ScriptUserData ud) { return reinterpret_cast<MenuManager*>(ud); }

ScriptValue* ReturnOne(ScriptValue* out) {
  ScriptValue_SetInt(out, 1);
  return out;
}

// ---- Script functions. Their effects take hold at the manager's next tick.

ScriptValue* Fn_RequestScreen(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  const i32 id = Script_GetIntArg(args, 0);
  // A nonzero second argument leaves the present screen, and does so before startScreenId is
  // overwritten.
  if (Script_GetIntArg(args, 1) != 0) MenuManager_LeaveScreen(m);
  m->startScreenId = id;
  MenuManager_FadeOut(m, MenuState_ShowScreen);
  return ReturnOne(out);
}

// The screen to come back to is the present startScreenId. With 5 showing, a push of 9 stores 5
// and fades to 9, and a later pop returns to 5. If the ID cannot be pushed, the request is dropped
// and the screen stays.
ScriptValue* Fn_PushScreen(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  const i32 id = Script_GetIntArg(args, 0);
  if (MenuManager_PushScreenId(m, m->startScreenId)) {
    m->startScreenId = id;
    MenuManager_FadeOut(m, MenuState_ShowScreen);
  }
  return ReturnOne(out);
}

ScriptValue* Fn_PopScreen(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  i32 id;
  // With nothing on the stack the call has no effect: the present screen is not even left.
  if (!MenuManager_PopScreenId(m, &id)) return ReturnOne(out);
  if (Script_GetIntArg(args, 0) != 0) MenuManager_LeaveScreen(m);
  m->startScreenId = id;
  // A screen returned to uses its own state, unlike one requested or pushed.
  MenuManager_FadeOut(m, MenuState_ShowScreenNoUpdate);
  return ReturnOne(out);
}

ScriptValue* Fn_LeaveMenus(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  const i32 id = Script_GetIntArg(args, 0);
  const i32 next = Script_GetIntArg(args, 1);
  // After a failed level the menus cannot simply go idle and hand back the game; other ways out,
  // such as a restart, are still accepted.
  if (next == MENUMANAGER_IDLE && MenuManager_IsLevelFailed()) return ReturnOne(out);
  m->startScreenId = id;
  // The script's second argument is used directly as the state to enter after the fade, which is
  // why the MENUMANAGER_ constants are registered for scripts.
  MenuManager_FadeOut(m, next);
  return ReturnOne(out);
}

ScriptValue* Fn_SetLanguage(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  // MenuManager_LoadResource builds names from this field, so lookups use the new language at
  // once, while the reload state waits for the fade.
  m->language = Script_GetIntArg(args, 0);
  MenuManager_FadeOut(m, MenuState_ReloadTexts);
  return ReturnOne(out);
}

// Acts immediately, without the manager's state or a fade. An ID that belongs to no task is
// ignored.
ScriptValue* Fn_ForceUpdateWindow(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  if (QTask* t = Level_GetTaskByID(Script_GetIntArg(args, 0))) QTask_Call(t, MenuWindowEvent_Update(), nullptr);
  return ReturnOne(out);
}

ScriptValue* Fn_ActivatePopup(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  MenuManager* m = FromUser(ud);
  m->popupScreenId = Script_GetIntArg(args, 0);
  // The popup's state is set directly, without fading out the screen beneath it.
  m->state = MenuState_ShowPopup;
  return ReturnOne(out);
}

ScriptValue* Fn_DeactivatePopup(ScriptValue* out, ScriptUserData ud, const ScriptArgs*) {
  MenuManager* m = FromUser(ud);
  // Sets the fade and the state that follows it by hand, because a popup has a fade state of its
  // own.
  m->state = MenuState_PopupFadeOut;
  m->stateAfterFade = MenuState_PopupClosed;
  return ReturnOne(out);
}

ScriptValue* Fn_SetEnabled(ScriptValue* out, ScriptUserData ud, const ScriptArgs* args) {
  // Only the value 1 enables; all others disable.
  FromUser(ud)->state = Script_GetIntArg(args, 0) == 1 ? MenuState_Enable : MenuState_Disabled;
  return ReturnOne(out);
}

// argCount must cover the highest argument the handler reads: a handler that reads arguments 0 and
// 1 needs 2.
struct FunctionRow {
  const char* name;
  ScriptHandler handler;
  i32 argCount;
};
// Scripts call the functions by these exact strings, so changing one breaks the scripts that use
// it. Registration and removal both walk this table and stay in step.
constexpr FunctionRow kFunctions[] = {
    {"MenuManager_RequestScreen", Fn_RequestScreen, 2},
    {"MenuManager_LeaveMenus", Fn_LeaveMenus, 2},
    {"MenuManager_SetLanguage", Fn_SetLanguage, 1},
    {"MenuManager_PushScreen", Fn_PushScreen, 1},
    {"MenuManager_PopScreen", Fn_PopScreen, 1},
    {"MenuManager_ForceUpdateWindow", Fn_ForceUpdateWindow, 1},
    {"MenuManager_ActivatePopupScreen", Fn_ActivatePopup, 1},
    {"MenuManager_DeactivatePopuScreen", Fn_DeactivatePopup, 0},
    {"MenuManager_SetEnabled", Fn_SetEnabled, 1},
};

// The manager's address is stored with each function, so they must be unregistered before the
// manager is gone.
void RegisterScriptSymbols(MenuManager* m) {
  for (const FunctionRow& f : kFunctions)
    Script_RegisterIntFunction(f.name, f.handler, reinterpret_cast<ScriptUserData>(m), f.argCount);
  for (i32 i = 0; i < 5; ++i) Script_RegisterIntConstant(kConstantNames[i], MENUMANAGER_IDLE + i);
}

void UnregisterScriptSymbols() {
  for (const FunctionRow& f : kFunctions) Script_UnregisterSymbol(f.name);
  for (const char* name : kConstantNames) Script_UnregisterSymbol(name);
}

// ---- Resources

template <typename Entry>
Entry* FindEntry(Entry* table, i16 count, const char* name) {
  // The comparison ignores case, so a script may write "pointer.spr" for a file named
  // "POINTER.SPR". The first match wins.
  for (i16 i = 0; i < count; ++i)
    if (strcasecmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

// A full table drops the rest of the entries, with one warning per load.
void TableFull(MenuManager* m, const char* table, i16 capacity, const char* first) {
  if (m->tableFullWarned) return;
  m->tableFullWarned = 1;
  Sys_Warning("Menu %s table full (%d entries): '%s' and the rest not loaded", table, capacity, first);
}

// Registers one enumerated entry by its last three characters.
void RegisterEntry(const FSFindEntry* entry, void* user) {
  MenuManager* m = static_cast<MenuManager*>(user);
  const char* full = entry->path;
  const size_t len = std::strlen(full);
  if (len < 3) return;
  const char* ext = full + len - 3;
  // The entry is stored under the part after the last separator: "LOCAL:menusystem/pointer.spr"
  // becomes "pointer.spr". Files of the same name in different folders thus count as one entry.
  const char* base = full;
  for (const char* p = full; *p; ++p)
    if (*p == '/' || *p == ':' || *p == '\\') base = p + 1;
  if (strcasecmp(ext, "SPR") == 0 || strcasecmp(ext, "FNT") == 0) {
    const bool font = strcasecmp(ext, "FNT") == 0;
    MenuSpriteEntry* table = font ? m->fonts : m->sprites;
    // A reference, so raising it below changes the manager's own counter.
    i16& count = font ? m->fontCount : m->spriteCount;
    const i16 capacity = font ? (i16)kMenuFontMax : (i16)kMenuSpriteMax;
    // The folder is listed twice (with the menu's resource and again with the mission
    // sprites): an entry already held is not loaded a second time.
    if (FindEntry(table, count, base)) return;
    if (count >= capacity) {
      TableFull(m, font ? "font" : "sprite", capacity, full);
      return;
    }
    MenuSpriteEntry& e = table[count];
    CopyCut(e.name, sizeof e.name, base);
    std::memset(&e.sprite, 0, sizeof e.sprite);
    // The count rises only after a successful load. A failed one leaves the slot outside the
    // table, and the next entry overwrites it.
    if (!Sprite_Load(&e.sprite, full)) return;
    ++count;
  } else if (strcasecmp(ext, "PIC") == 0) {
    if (FindEntry(m->pictures, m->pictureCount, base)) return;
    if (m->pictureCount >= (i16)kMenuPictureMax) {
      TableFull(m, "picture", (i16)kMenuPictureMax, full);
      return;
    }
    // Loaded before a slot is taken, so a failure leaves no empty entry in the table.
    TextObject* picture = Picture_Load(full);
    if (!picture) return;
    MenuPictureEntry& e = m->pictures[m->pictureCount++];
    CopyCut(e.name, sizeof e.name, base);
    e.picture = picture;
  }
}

// A menu without a resource path has no folder to look in.
void EnumerateFolder(MenuManager* m, const char* folder) {
  if (folder[0]) Resource_FindFiles(folder, RegisterEntry, m);
}

// The next pointer is saved before its block is freed. A long full name lies in the same block and
// needs no freeing of its own.
void FreePlaceholders(MenuManager* m) {
  while (MenuPlaceholder* p = m->placeholders) {
    m->placeholders = p->next;
    Mem_Free(p);
  }
}

// ---- Handlers

void Create(QTask* task, void*) {
  MenuManager* m = Manager(task);
  // Everything after the header starts cleared; the parameters come from the level loader.
  std::memset(reinterpret_cast<u8*>(m) + sizeof(QTask), 0, sizeof(MenuManager) - sizeof(QTask));
  m->startScreenId = -1;
  m->popupScreenId = -1;
  // -1 means there is no tick rate to restore; Delete tests for 0 or more.
  m->savedTickRate = -1;
  if (g_current) {
    // The script functions are global: a second live manager is refused (MenuManager_Load
    // deletes it) and touches nothing of the first.
    m->refused = 1;
    return;
  }
  g_current = m;
  RegisterScriptSymbols(m);
  PlayerProfile* profile = Config_GetActiveProfile();
  if (Keyboard_IsPresent() && profile) {
    constexpr f32 k = 1.0f / 300.0f;
    InputPort_Configure(0, (u32)profile->bindingCount, profile->bindings,
                        Mouse_IsPresent() ? 3u : 0u, 0.05f, k, k, 0.25f, k, k, 0.05f, k, k, 0.25f, k, k);
    InputPort_GetPort(0)->enabled = 1;
  }
  KeyQueue_Start();
  // Flags like this one record what has been set up, so that Delete undoes only that.
  m->keyQueueStarted = 1;
  const DisplayMode* mode = Display_GetMode();
  Viewport_Create(&m->viewport, 1);
  // A display mode without a size falls back to 640 by 480, so the viewport is never empty.
  const f32 rect[4] = {0.0f, 0.0f, (f32)(mode->width ? mode->width : 640), (f32)(mode->height ? mode->height : 480)};
  Viewport_SetRect(&m->viewport, rect);
  m->viewportCreated = 1;
  m->cursor = Cursor_New(task);
}

// Deletion is noted even for a refused manager, which then stops, since it set nothing up and must
// not unregister the live one's functions.
void Delete(QTask* task, void*) {
  MenuManager* m = Manager(task);
  MenuManager_NoteDeleted(m);
  if (m->refused) return;
  if (m->mainMenu) SoundSys_StopAll();
  if (m->keyQueueStarted) KeyQueue_Stop();
  // The cursor goes before the resources because its sprite lies in the manager's sprite table.
  if (m->cursor) QTask_Delete(m->cursor);
  m->cursor = nullptr;
  MenuManager_FreeResources(m);
  if (m->viewportCreated) Viewport_Free(&m->viewport);
  // A saved tick rate exists only if the menu took over the display and clock. The screen is
  // cleared to black, the former clear colour is put back, and the clock returns to its old rate.
  if (m->savedTickRate >= 0) {
    u32 r, g, b;
    Display_GetClearColor(&r, &g, &b);
    Display_SetClearColor(0, 0, 0);
    Display_Clear();
    Display_SetClearColor((u8)r, (u8)g, (u8)b);
    if (g_flow.resetClock) g_flow.resetClock((u32)m->savedTickRate);
  }
  if (LevelEvent_UnexportVars() != 255 && Level_GetIDOfTask(task) >= 0) QTask_Call(task, LevelEvent_UnexportVars(), nullptr);
  // Ownership is given up last, and only then can another manager be created without being
  // refused.
  if (g_current == m) {
    UnregisterScriptSymbols();
    g_current = nullptr;
  }
}

void OnLevelLoaded(QTask* task, void* param) {
  MenuManager* m = Manager(task);
  if (m->refused) return;
  // The script gives screens by ID. The lookup waits for this event because the screen's task may
  // be created after the manager.
  m->currentScreen = Level_GetTaskByID(m->startScreenId);
  const u8* flag = static_cast<const u8*>(param);
  // MenuManager_Load sends a nonzero flag, which asks for a full load of the resources. Without it
  // only the layout of the present screen is redone.
  if (flag && *flag)
    MenuManager_LoadResources(m);
  else
    MenuManager_LayoutCurrentScreen(task);
  // This must follow the resource load, which fills the table searched here and replaces earlier
  // sprites.
  if (m->cursor) Cursor_SetSprite(m->cursor, MenuManager_FindSprite(task, "pointer.spr"));
  if (const PlayerProfile* p = Config_GetActiveProfile()) m->language = p->language;
}

void GetDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }
void ExportVars(QTask* task, void*) { Manager(task)->variablesExported = 1; }
void UnexportVars(QTask* task, void*) { Manager(task)->variablesExported = 0; }

// The manager's tick with the deferred deletion around it.
void Run(QTask* task, void* param) {
  MenuManager* m = Manager(task);
  if (m->refused) return;
  MenuManager_Run(task, param);
}

}  // namespace

// Null removes all hooks at once.
void MenuManager_SetFlowFunctions(const MenuFlowFunctions* functions) { g_flow = functions ? *functions : MenuFlowFunctions{}; }
const MenuFlowFunctions& MenuManager_GetFlowFunctions() { return g_flow; }

void MenuManager_DefineType() {
  FS_SetAlias("MENUSYS", "LOCAL:menusystem\\");
  g_type = QTaskType_Define("MenuManager", sizeof(MenuManager), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Run);
  QTaskType_SetHandler(g_type, Screen_GetDrawEvent(), MenuManager_Draw);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), GetDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandlerIfAllocated(g_type, LevelEvent_ExportVars(), ExportVars);
  QTaskType_SetHandlerIfAllocated(g_type, LevelEvent_UnexportVars(), UnexportVars);
  // This local only provides addresses for declaring the fields. It never becomes a task, so
  // Create does not run for it.
  MenuManager m{};
  constexpr u8 kNotRead = kParamFlagsDefault & ~kParamFlagRead;
  g_params = ParamList_Create(5);
  Param_Declare(g_params, &m, &m.editorButton, (i32)ParamType_GetPushButton(), kNotRead, nullptr);
  Param_Declare(g_params, &m, &m.startScreenId, (i32)ParamType_GetInt32(), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &m, &m.resourcePath, (i32)ParamType_GetString256(), kParamFlagsDefault, nullptr);
  // Not read from the level file: MenuManager_Load writes the path itself once the manager exists.
  Param_Declare(g_params, &m, &m.scriptPath, (i32)ParamType_GetString256(), kNotRead, nullptr);
  Param_Declare(g_params, &m, &m.slowFade, (i32)ParamType_GetBool8(), kParamFlagsDefault, nullptr);
}

void MenuManager_Shutdown() {
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  g_menuLoaded = false;
}

u16 MenuManager_GetTypeId() { return g_type; }
MenuManager* MenuManager_GetCurrent() { return g_current; }
// The next MenuManager_Load then keeps the start screen its script names instead of switching to
// kMenuInGameScreen.
void MenuManager_ResetLoadedFlag() { g_menuLoaded = false; }

// Returns the new manager, or null if the script created none or the manager was refused. A script
// that cannot be loaded is fatal. A nonzero menuDisplayMode makes it the main menu, with its own
// display mode, background and clock.
QTask* MenuManager_Load(QTask* parent, const char* path, u32 menuDisplayMode, u32 startShown, u32 idleIntro) {
  if (menuDisplayMode) {
    DisplayMode mode{};
    mode.width = 640;
    mode.height = 480;
    mode.backBufferCount = 1;
    mode.bitsPerPixel = 16;
    mode.requestFlag = 1;
    mode.renderMode = D3D_GetRenderMode();
    if (const PlayerProfile* p = Config_GetActiveProfile()) {
      CopyCut(mode.deviceId, sizeof mode.deviceId, p->deviceName);
      CopyCut(mode.deviceName, sizeof mode.deviceName, p->deviceDescription);
    }
    Screen_RequestDisplayMode(&mode);
    Display_SetMode(&mode);
  }
  // A trial load that only proves the script can be read, before Level_RunScript runs it from the
  // same path.
  ScriptRecord* script = Script_Load(path);
  if (!script) Sys_Fatal("Failed to load menumanager: '%s'", path);
  Script_Unload(script);

  // The manager is the one this script creates: the first MenuManager among the parent's
  // children that follow the ones it had before.
  QTaskHandle last = QTaskHandle_New(QTask_LastChild(parent));
  Level_RunScript(parent, path, 0);
  QTask* before = QTaskHandle_Get(last);
  QTaskHandle_Release(last);
  QTask* task = nullptr;
  for (QTask* c = before ? QTask_NextSibling(before) : QTask_FirstChild(parent); c; c = QTask_NextSibling(c))
    if (c->type == g_type) {
      task = c;
      break;
    }
  if (task && Manager(task)->refused) {
    Sys_Warning("Menu '%s' refused: another menu manager is running", path);
    Level_ClearTaskIDs(task);
    QTask_Delete(task);
    return nullptr;
  }
  if (!task) {
    Sys_Warning("Menu '%s' created no MenuManager", path);
    return nullptr;
  }
  MenuManager* m = Manager(task);
  CopyCut(m->scriptPath, sizeof m->scriptPath, path);

  // OnLevelLoaded reads this as the order to load resources. The event goes to the parent, so the
  // new manager and the tasks beside it can receive it.
  u8 flag = 1;
  QTask_SendEvent(parent, ParamEvent_LevelLoaded(), &flag);
  flag = 0;

  // Set after the event, so OnLevelLoaded has looked up the start screen the script named. From
  // the second load of a run onwards, kMenuInGameScreen replaces that ID.
  m->state = startShown ? MenuState_ShowScreen : MENUMANAGER_IDLE;
  if (g_menuLoaded) m->startScreenId = kMenuInGameScreen;
  g_menuLoaded = true;
  if (menuDisplayMode) {
    m->backgroundFX = BackgroundFX_New(task);
    // The old rate must be read before the clock is reset to 60, or Delete would restore 60.
    // Without a getTickRate hook it stays -1 and Delete restores nothing.
    m->savedTickRate = g_flow.getTickRate ? (i32)g_flow.getTickRate() : -1;
    if (g_flow.resetClock) g_flow.resetClock(60);
    m->mainMenu = 1;
  } else {
    m->savedTickRate = -1;
    m->mainMenu = 0;
  }
  m->music.serial = 0;
  m->idleIntro = idleIntro ? 1 : 0;
  return task;
}

// Starts by freeing what is held, so it can be called again to reload without leaking.
void MenuManager_LoadResources(MenuManager* m) {
  char folder[kMenuPathSize];
  CopyCut(folder, sizeof folder, m->resourcePath);
  // The folder is the path up to its last slash: "LOCAL:menusystem/main.res" gives
  // "LOCAL:menusystem". A path without a slash is kept whole.
  if (char* slash = std::strrchr(folder, '/')) *slash = '\0';
  MenuManager_FreeResources(m);
  m->tableFullWarned = 0;
  SoundFiles_LoadPack(kSoundPack);
  m->menuSoundsLoaded = 1;
  if (m->resourcePath[0]) {
    // The resource is loaded before its folder is listed, so that its files are there to be found.
    m->menuResource = Resource_Load(m->resourcePath, nullptr);
    EnumerateFolder(m, folder);
  }
  m->missionSprites = Resource_Load(kMissionSprites, nullptr);
  EnumerateFolder(m, folder);
  // Texts are loaded for all configured languages, as far as the table has room, not just the
  // chosen one. With five languages and two files that takes ten slots.
  for (const char* file : kLanguageFiles)
    for (u32 i = 0; i < Config_GetLanguageCount(); ++i) {
      if (m->languageCount >= (i32)kMenuDataMax) {
        Sys_Warning("Menu language table full (%u)", kMenuDataMax);
        return;
      }
      char path[kMenuPathSize];
      std::snprintf(path, sizeof path, "LOCAL:language/%s/%s", Config_GetLanguageName(i), file);
      m->languageData[m->languageCount++] = Resource_Load(path, nullptr);
    }
}

// Pointers handed out earlier for sprites, fonts, pictures and texts end here. Sprites and
// pictures are released before the resources they came from. Counts and pointers are reset, so a
// second call does nothing.
void MenuManager_FreeResources(MenuManager* m) {
  for (i16 i = 0; i < m->spriteCount; ++i) Sprite_Unload(&m->sprites[i].sprite);
  for (i16 i = 0; i < m->fontCount; ++i) Sprite_Unload(&m->fonts[i].sprite);
  for (i16 i = 0; i < m->pictureCount; ++i) Picture_Free(m->pictures[i].picture);
  FreePlaceholders(m);
  m->spriteCount = m->fontCount = m->pictureCount = 0;
  if (m->menuSoundsLoaded) {
    SoundFiles_UnloadPack(kSoundPack);
    m->menuSoundsLoaded = 0;
  }
  if (m->menuResource) Resource_Flush(m->menuResource);
  if (m->missionSprites) Resource_Flush(m->missionSprites);
  m->menuResource = m->missionSprites = nullptr;
  for (i32 i = 0; i < m->languageCount; ++i) Resource_Flush(m->languageData[i]);
  m->languageCount = 0;
}

MenuInput* MenuManager_GetInput(QTask* manager) { return &Manager(manager)->input; }

// The result points into the manager's table and lasts until MenuManager_FreeResources; null means
// no such name.
Sprite* MenuManager_FindSprite(QTask* manager, const char* name) {
  MenuManager* m = Manager(manager);
  MenuSpriteEntry* e = FindEntry(m->sprites, m->spriteCount, name);
  return e ? &e->sprite : nullptr;
}

Sprite* MenuManager_FindFont(QTask* manager, const char* name) {
  MenuManager* m = Manager(manager);
  MenuSpriteEntry* e = FindEntry(m->fonts, m->fontCount, name);
  return e ? &e->sprite : nullptr;
}

TextObject* MenuManager_FindPicture(QTask* manager, const char* name) {
  MenuManager* m = Manager(manager);
  MenuPictureEntry* e = FindEntry(m->pictures, m->pictureCount, name);
  return e ? e->picture : nullptr;
}

// Looks for the text in the chosen language, then for a placeholder made earlier, and finally
// makes a new one, so a missing key gives a visible text instead of null. The manager owns the
// result. A language index out of range falls back to language 0.
const char* MenuManager_LoadResource(QTask* manager, const char* key) {
  MenuManager* m = Manager(manager);
  const char* language = Config_GetLanguageName(m->language >= 0 && (u32)m->language < Config_GetLanguageCount() ? (u32)m->language : 0);
  // The full name, however long: a key that does not fit a placeholder's name still finds
  // its own placeholder and never one of another key with the same beginning.
  const int needed = std::snprintf(nullptr, 0, "LOCAL:%s/%s", language, key);
  char small[kMenuPathSize];
  char* name = small;
  // The length excludes the terminator, so a name exactly as long as the buffer already needs the
  // heap.
  if (needed >= (int)sizeof small) name = static_cast<char*>(Mem_Alloc((size_t)needed + 1, 1));
  std::snprintf(name, (size_t)needed + 1, "LOCAL:%s/%s", language, key);
  ResourceRecord* record = nullptr;
  const char* result = nullptr;
  // A name longer than any path names no resource.
  if (needed < (int)kFSPathSize && Resource_Find(name, &record) && record->data) {
    result = static_cast<const char*>(record->data);
  } else {
    for (MenuPlaceholder* p = m->placeholders; p; p = p->next)
      if (strcasecmp(p->fullName ? p->fullName : p->name, name) == 0) {
        result = p->text;
        break;
      }
    if (!result) {
      const bool fits = needed < (int)kMenuPlaceholderNameSize;
      // Room for the whole name and its terminator behind the structure: 301 bytes for a name of
      // 300 characters that does not fit.
      const size_t extra = fits ? 0 : (size_t)needed + 1;
      auto* p = static_cast<MenuPlaceholder*>(Mem_Alloc(sizeof(MenuPlaceholder) + extra, alignof(MenuPlaceholder)));
      CopyCut(p->name, sizeof p->name, name);
      // The 5 covers the four characters of "RM: " and the terminator, so a long key is cut to
      // fit.
      std::snprintf(p->text, sizeof p->text, "RM: %.*s", (int)sizeof p->text - 5, key);
      p->fullName = nullptr;
      if (!fits) {
        // The first byte after the structure, inside the same allocation.
        p->fullName = reinterpret_cast<char*>(p + 1);
        std::memcpy(p->fullName, name, extra);
      }
      p->next = m->placeholders;
      m->placeholders = p;
      result = p->text;
    }
  }
  // Only a heap name is freed. The result never points into it, so it stays valid.
  if (name != small) Mem_Free(name);
  return result;
}

i32 MenuManager_GetFade(QTask* manager) { return Manager(manager)->renderFade; }
QTask* MenuManager_GetBackgroundFX(QTask* manager) { return Manager(manager)->backgroundFX; }

// A window not in the focus list is ignored. The sound plays only when the focus really moves, so
// repeated calls for the same window stay silent.
void MenuManager_FocusItem(QTask* manager, MenuWindow* window) {
  MenuManager* m = Manager(manager);
  for (i32 i = 0; i < m->focusCount; ++i)
    if (m->focusList[i] == window) {
      if (i != m->focusIndex) {
        MenuManager_MoveFocus(m, i);
        SoundSys_PlayWave("menu_high", 0, nullptr);
      }
      return;
    }
}

void MenuManager_CaptureInput(QTask* manager) { Manager(manager)->state = MenuState_InputCaptured; }
// Returns to the active state whatever the state was before the capture, as none is remembered.
void MenuManager_ReleaseInput(QTask* manager) { Manager(manager)->state = MenuState_Active; }
void MenuManager_DisableKeyNavigation(QTask* manager) { Manager(manager)->keyNavigation = 0; }
void MenuManager_EnableKeyNavigation(QTask* manager) { Manager(manager)->keyNavigation = 1; }
void MenuManager_NoteActivity(QTask* manager) { Manager(manager)->activity = 1; }

void MenuManager_LayoutCurrentScreen(QTask* manager) {
  if (QTask* s = Manager(manager)->currentScreen) QTask_Call(s, MenuWindowEvent_Layout(), nullptr);
}

i32 MenuManager_EvalCondition(LevelExpression* expression, QTask* self) {
  // A missing or uncompiled condition counts as false.
  if (!expression || !expression->compiled) return 0;
  return (i32)LevelExpression_Evaluate(expression, self);
}
