/*
 * Entry point of tts_node; runTtsNode does all the work and gives the status.
 */
#include "node_main.h"

int main(int argc, char** argv) { return tts::runTtsNode(argc, argv); }
