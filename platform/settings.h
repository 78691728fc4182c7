// The application's process-wide settings and handles (command line, window, title, flags,
// country) and the scanner for command-line options. The program entry sets the start values;
// modules read them through the getters.
#pragma once
#include "core/types.h"

struct HostWindow;

using AppActivateCallback = void (*)(bool active, void* userData);
// Receives the rest of a matching token: the text after the option's name, possibly empty.
using AppOptionCallback = void (*)(const char* rest);

// Start values of every setting (the program entry calls it before scanning the options).
// The command line and the title are kept; everything else returns to its start value.
void App_ResetSettings();

void App_SetCommandLine(const char* commandLine);
const char* App_GetCommandLine();
// Joins argv[1..argc-1] with blanks, the way the process command line reaches the entry.
void App_SetCommandLineFromArgs(int argc, char** argv);

void App_SetInstance(void* instance);
void* App_GetInstance();
void App_SetWindow(HostWindow* window);
HostWindow* App_GetWindow();

// The title is a pointer that is kept, not copied (titles are string literals); setting it
// also sets the window's text when the window exists.
void App_SetTitle(const char* title);
const char* App_GetTitle();

void App_SetFullScreen(bool fullScreen);
bool App_IsFullScreen();

// Stores the value and calls the activation callback with it.
void App_SetActive(bool active);
bool App_IsActive();
void App_SetActivateCallback(AppActivateCallback callback, void* userData);
AppActivateCallback App_GetActivateCallback();

void App_SetRunning(bool running);
bool App_IsRunning();

bool App_GetCompileScripts();
void App_SetPrecompiledScripts(bool precompiled);
bool App_GetPrecompiledScripts();
void App_SetDebugText(bool on);
bool App_GetDebugText();

void App_SetObjectLightMaps(bool on);
bool App_GetObjectLightMaps();
void App_SetTerrainLightMaps(bool on);
bool App_GetTerrainLightMaps();

void App_SetWinInput(bool winInput);
bool App_GetWinInput();

void App_SetGerman(bool german);
bool App_IsGerman();

// The country: up to 255 characters, copied.
void App_SetCountry(const char* country);
const char* App_GetCountry();
// Exact, case-sensitive comparison with "USA".
bool App_IsCountryUSA();

void App_SetShowIntro(bool show);
bool App_GetShowIntro();

// Calls the callback for every blank- or tab-separated token of the command line that starts
// with the option's name (ASCII letters compared without case), in command-line order.
void App_ScanOption(const char* option, AppOptionCallback callback);

// The options the program entry scans before the game's initialisation ("Window",
// "WinInput", "Germany", "USA") and the one it scans after it ("HardcoreGerman").
void App_ScanStartOptions();
void App_ScanLateOptions();

// At engine start: the country from the user's locale unless an option set it, the German
// flag when it is "Germany"; then clears the activation callback.
void App_CheckCountry();
