// GoogleTest main of every test program: runs the system's start-up sequence
// once, then the tests, then the shut-down sequence.
#include <gtest/gtest.h>

#include "python/StartUp.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  ostrix::StartUp();
  int rc = RUN_ALL_TESTS();
  ostrix::ShutDown();
  return rc;
}
