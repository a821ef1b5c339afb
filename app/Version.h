#pragma once

// The one place of the program's name and version: the Windows resources,
// the windows, kvfs and the setup all take them from here. Plain defines, so
// the resource compiler and CMake can read them.

// UTF-8, as the resource scripts read it; code that wants it wide writes
// L"" KVFS_PRODUCT_NAME.
#define KVFS_PRODUCT_NAME "Распаковщик для Кестрав"
#define KVFS_VERSION_MAJOR 1
#define KVFS_VERSION_MINOR 0
#define KVFS_VERSION_PATCH 1
#define KVFS_VERSION_BUILD 0
#define KVFS_VERSION_TEXT "1.0.1.0"
#define KVFS_PRODUCT_VERSION_TEXT "1.0.0.0"
#define KVFS_MANIFEST_VERSION_TEXT "1.0.0.0"
