// One application object for every test of the widget layer.
#include <QApplication>

#include "run_tests.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return veltrin::testing::RunTests(&argc, argv);
}
