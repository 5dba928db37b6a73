// The application: checks that the socket layer can start, runs the main
// window modally, and ends when it closes.
#pragma once

class CDownloaderApp {
public:
    // Runs the program; returns its exit status.
    int InitInstance();

    // Whether this machine's socket layer can give the program a socket.
    static bool SocketLayerStarts();
};
