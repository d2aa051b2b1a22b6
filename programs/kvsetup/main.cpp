/*
 * Starts the platform layer, runs the installer and exits with its status.
 */
#include "kvsetup.h"

int main(int argc, char** argv) {
    pcStart(argc, argv);
    pcExit(kvsetup::runInstaller());
}
