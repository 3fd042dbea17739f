// Display set-up for programs that open windows.
#pragma once

// Call at the top of main, before any thread or window exists. Lets the window
// toolkit fall back to an offscreen platform when no display can be reached
// (DISPLAY unset or naming a server that is not there), so the program runs
// headless instead of aborting, and keeps the toolkit's warnings off standard
// error. A platform or logging rules the user chose are left alone.
void prepare_display();
