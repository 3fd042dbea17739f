// Display set-up for programs that open windows, and their window events.
#pragma once

// Call at the top of main, before any thread or window exists. Lets the window
// toolkit fall back to an offscreen platform when no display can be reached
// (DISPLAY unset or naming a server that is not there), so the program runs
// headless instead of aborting, and keeps the toolkit's warnings off standard
// error. A platform or logging rules the user chose are left alone.
//
// When the platform is offscreen from the start (no DISPLAY, a DISPLAY on this
// machine whose server does not listen, or the user chose it), nobody can see a
// window: the views then open none and the toolkit is never started, so a
// headless robot spends nothing on drawing. A server on another host that does
// not answer is only found out by the toolkit, which then draws offscreen.
void prepare_display();

// Whether views open windows: false once prepare_display() chose headless,
// true before it runs and wherever a display may be shown.
bool windows_shown();

// Overrides that choice, e.g. to measure what drawing costs while offscreen.
// Call before the views' thread starts.
void set_windows_shown(bool shown);

// waitKey(1): lets the windows repaint; the key it returns is not used (keys
// come from the console). Nothing headless.
void pump_window_events();
