// The "LOCAL:" file device: paths after the colon are relative to the working directory.
// Content made on Windows names files with '\' and in any letter case; each path element
// that does not exist as spelled is matched case-insensitively against its folder.
// Files opened for writing ("w", "w+") are written to a hidden file beside the target and
// replace it only when closed without a failed write, so a failed write keeps the old file.
#pragma once
#include <string>

#include "core/file.h"

constexpr unsigned kLocalMaxOpenFiles = 16;

u32 LocalDevice_SetMethods(const char* name);
void LocalDevice_Register();
void LocalDevice_Unregister();
u32 LocalDevice_GetId();

// The host path the device uses for a path after "LOCAL:" ('\' to '/', case folded where
// the exact name is missing). Exposed for tools and tests.
std::string LocalDevice_MapPath(const char* path);
