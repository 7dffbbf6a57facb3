// The main of every test program that has none of its own.
#include "run_tests.h"

int main(int argc, char** argv) { return veltrin::testing::RunTests(&argc, argv); }
