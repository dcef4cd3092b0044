// twhalt: stops a running twserver.
#include "halt.h"

int main(int argc, char** argv) { return halt_main(argc, argv); }
