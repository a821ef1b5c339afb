#pragma once

// The one place of the program's version: the Windows resources, the About
// window and kvfs --version all take it from here. Plain defines, so the
// resource compiler can read them.
#define KVFS_VERSION_MAJOR 1
#define KVFS_VERSION_MINOR 0
#define KVFS_VERSION_PATCH 1
#define KVFS_VERSION_BUILD 0
#define KVFS_VERSION_TEXT "1.0.1.0"
#define KVFS_PRODUCT_VERSION_TEXT "1.0.0.0"
#define KVFS_MANIFEST_VERSION_TEXT "1.0.0.0"
