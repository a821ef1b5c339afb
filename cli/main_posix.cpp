/*
 * Hands RunKvfs the arguments after argv[0]; its result becomes the exit status.
 */
#include "cli/Kvfs.h"

int main(int argc, char** argv) { return kvfs::RunKvfs({argv + 1, argv + argc}); }
