// The explicit start-up and shut-down sequence of the whole system. Global
// tables are built here, in a fixed order, never by static constructors.
#pragma once

namespace ostrix {

// Runs every unit's initialisation once, in the system's order. Later calls
// do nothing until ShutDown.
void StartUp();
// Runs the finalisations in reverse order.
void ShutDown();
bool IsStartedUp();

}  // namespace ostrix
