// The frame of a command-line tool: the system's start-up, the tool's work,
// shut-down. A failure of the work gives one line "tool: file: message" on
// standard error (line breaks of the message as spaces) and status 1.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

#include "python/StartUp.h"

namespace ostrix::testing {

template <class Work>
int RunTool(const char* tool, const std::string& file, Work work) {
  int status = 0;
  StartUp();
  try {
    work();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s: %s: %s\n", tool, file.c_str(), message.c_str());
    status = 1;
  }
  ShutDown();
  return status;
}

}  // namespace ostrix::testing
