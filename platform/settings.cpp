/*
 * Holds the process-wide settings in one struct beside a few handles, and turns command-line
 * tokens into setting changes. App_ScanOption splits the stored line, and the small handlers write
 * through the ordinary setters. App_CheckCountry belongs after App_ScanStartOptions, because it
 * asks the locale only while the country is still empty. App_ScanLateOptions in turn belongs after
 * App_CheckCountry, which can raise the German flag that the late option clears.
 */
#include "platform/settings.h"

#include <cstring>
#include <string>

#include "core/script/scriptfile.h"
#include "platform/host/system.h"
#include "platform/host/window.h"

namespace {
constexpr size_t kCountrySize = 256;

// The member initialisers are the start values: App_ResetSettings assigns a fresh Settings, so a
// new flag is reset once it has an initialiser here.
struct Settings {
  bool fullScreen = true;
  bool active = true;
  bool running = false;
  bool debugText = false;
  bool objectLightMaps = true;
  bool terrainLightMaps = true;
  bool winInput = false;
  bool german = false;
  bool showIntro = true;
  char country[kCountrySize] = {};
};

Settings g_settings;
// These variables lie outside Settings, so App_ResetSettings leaves them as they are.
std::string g_commandLine;
void* g_instance = nullptr;
HostWindow* g_window = nullptr;
const char* g_title = "Skarnveld";
AppActivateCallback g_activate = nullptr;
void* g_activateData = nullptr;

// Changes ASCII letters alone and does not depend on the locale; other bytes come back as they
// are.
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

void OnWindow(const char*) { App_SetFullScreen(false); }
void OnWinInput(const char*) { App_SetWinInput(true); }
// Sets the country as well as the flag. OnHardcoreGerman clears just the flag, so the country
// stays "Germany" after it.
void OnGermany(const char*) {
  App_SetCountry("Germany");
  App_SetGerman(true);
}
void OnUSA(const char*) { App_SetCountry("USA"); }
void OnHardcoreGerman(const char*) { App_SetGerman(false); }
}  // namespace

void App_ResetSettings() {
  g_settings = Settings{};
  Script_SetPrecompiled(false);
}

// Null becomes an empty line, since a std::string cannot be assigned from a null pointer.
void App_SetCommandLine(const char* commandLine) { g_commandLine = commandLine ? commandLine : ""; }
const char* App_GetCommandLine() { return g_commandLine.c_str(); }

void App_SetCommandLineFromArgs(int argc, char** argv) {
  std::string line;
  // Starts at 1 to leave out the program's name. No quotes are added, so an argument with a blank
  // inside is scanned later as two tokens.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  g_commandLine = line;
}

void App_SetInstance(void* instance) { g_instance = instance; }
void* App_GetInstance() { return g_instance; }
void App_SetWindow(HostWindow* window) { g_window = window; }
HostWindow* App_GetWindow() { return g_window; }

void App_SetTitle(const char* title) {
  g_title = title;
  if (g_window) HostWindow_SetText(g_window, title);
}
const char* App_GetTitle() { return g_title; }

void App_SetFullScreen(bool fullScreen) { g_settings.fullScreen = fullScreen; }
bool App_IsFullScreen() { return g_settings.fullScreen; }

void App_SetActive(bool active) {
  // Stored before the call, so a callback that asks App_IsActive sees the new value. The callback
  // runs even when the value has not changed.
  g_settings.active = active;
  if (g_activate) g_activate(active, g_activateData);
}
bool App_IsActive() { return g_settings.active; }
void App_SetActivateCallback(AppActivateCallback callback, void* userData) {
  g_activate = callback;
  g_activateData = userData;
}
AppActivateCallback App_GetActivateCallback() { return g_activate; }

void App_SetRunning(bool running) { g_settings.running = running; }
bool App_IsRunning() { return g_settings.running; }

// The script loader keeps the two script settings, since it reads them.
bool App_GetCompileScripts() { return Script_GetCompile(); }
void App_SetPrecompiledScripts(bool precompiled) { Script_SetPrecompiled(precompiled); }
bool App_GetPrecompiledScripts() { return Script_GetPrecompiled(); }
void App_SetDebugText(bool on) { g_settings.debugText = on; }
bool App_GetDebugText() { return g_settings.debugText; }

void App_SetObjectLightMaps(bool on) { g_settings.objectLightMaps = on; }
bool App_GetObjectLightMaps() { return g_settings.objectLightMaps; }
void App_SetTerrainLightMaps(bool on) { g_settings.terrainLightMaps = on; }
bool App_GetTerrainLightMaps() { return g_settings.terrainLightMaps; }

void App_SetWinInput(bool winInput) { g_settings.winInput = winInput; }
bool App_GetWinInput() { return g_settings.winInput; }

void App_SetGerman(bool german) { g_settings.german = german; }
bool App_IsGerman() { return g_settings.german; }

void App_SetCountry(const char* country) {
  if (!country) country = "";
  size_t n = std::strlen(country);
  // Leaves room for the terminator: a name of 300 characters is cut to 255, and the zero goes to
  // index 255.
  if (n >= kCountrySize) n = kCountrySize - 1;
  std::memcpy(g_settings.country, country, n);
  g_settings.country[n] = 0;
}
const char* App_GetCountry() { return g_settings.country; }
bool App_IsCountryUSA() { return std::strcmp(g_settings.country, "USA") == 0; }

void App_SetShowIntro(bool show) { g_settings.showIntro = show; }
bool App_GetShowIntro() { return g_settings.showIntro; }

void App_ScanOption(const char* option, AppOptionCallback callback) {
  if (!option || !callback) return;
  // A private copy: a callback may change the command line.
  const std::string line = g_commandLine;
  const size_t nameLength = std::strlen(option);
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Just blanks were left at the end of the line, so there is no further token.
    if (i == start) break;
    const size_t length = i - start;
    // Besides ruling out a match, this keeps the comparison below inside the token.
    if (length < nameLength) continue;
    bool match = true;
    // Compares the start of the token alone: with the option "Window", the token "windowed"
    // matches and the callback gets "ed", while "-window" does not match.
    for (size_t k = 0; k < nameLength && match; ++k) match = Upper(line[start + k]) == Upper(option[k]);
    if (match) {
      std::string rest = line.substr(start + nameLength, length - nameLength);
      callback(rest.c_str());
    }
  }
}

void App_ScanStartOptions() {
  // Each option scans the whole line in turn, so this order decides conflicts, not the order
  // typed. With "USA Germany" the country ends as "USA", but the German flag set by OnGermany
  // stays on.
  App_ScanOption("Window", OnWindow);
  App_ScanOption("WinInput", OnWinInput);
  App_ScanOption("Germany", OnGermany);
  App_ScanOption("USA", OnUSA);
}

void App_ScanLateOptions() { App_ScanOption("HardcoreGerman", OnHardcoreGerman); }

void App_CheckCountry() {
  if (g_settings.country[0] == 0) {
    char name[kCountrySize];
    HostSys_GetLocaleCountryName(name, sizeof name);
    App_SetCountry(name);
  }
  // Tests the final country, whether it came from an option or the locale. The flag is raised here
  // but not lowered.
  if (std::strcmp(g_settings.country, "Germany") == 0) g_settings.german = true;
  App_SetActivateCallback(nullptr, nullptr);
}
