/*
 * Passes the arguments to runEditor() and returns its result as the exit code.
 */
#include "app/EditorStartup.h"

int main(int argc, char** argv) { return runEditor(argc, argv); }
