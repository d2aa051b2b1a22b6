/*
 * Starts the platform layer, runs KVSUM and exits with its status.
 */
#include "kvsum.h"

int main(int argc, char** argv) {
    pcStart(argc, argv);
    pcExit(runKvsum(argc, argv));
}
