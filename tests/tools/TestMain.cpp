// GoogleTest main of every test program: checks that the fixture folder is
// there, runs the system's start-up sequence once, then the tests, then the
// shut-down sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "python/StartUp.h"
#include "tools/Fixtures.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  try {
    ostrix::testing::FixturesDir();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  ostrix::StartUp();
  int rc = RUN_ALL_TESTS();
  ostrix::ShutDown();
  return rc;
}
