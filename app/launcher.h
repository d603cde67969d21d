#pragma once

class QApplication;

// The program's start: one copy per machine, then the main window.
class Launcher
{
public:
    // Runs the program on an existing application object; returns the exit status.
    static int run(QApplication &app);
};
