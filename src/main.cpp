/*
 * Passes the process's arguments to kestrav::run and exits with its return code.
 */
#include "lib.h"

int main(int argc, char** argv) { return kestrav::run(argc, argv); }
